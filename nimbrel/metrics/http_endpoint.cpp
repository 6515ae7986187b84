// The endpoint listens on a socket of its own making, so that a bind failure reads like the
// intake's, and hands it to libmicrohttpd, which accepts and answers on its internal thread
// (epoll: the service's descriptors may pass select's limit of 1024).
#include "nimbrel/metrics/http_endpoint.h"

#include <fmt/format.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "lib/global/os_error.h"
#include "nimbrel/intake/udp_address.h"
#include "nimbrel/metrics/exposition.h"
#include "nimbrel/metrics/health.h"

namespace nimbrel::metrics {
namespace {

constexpr int kListenBacklog = 16;

// libmicrohttpd calls this when a connection starts and when it ends. The connection pointer is
// the key both times, which is how closed finds the entry opened made.
void noteConnection(void* context, MHD_Connection* connection, void** /*socketContext*/,
                    MHD_ConnectionNotificationCode code) {
  auto* deadlines = static_cast<RequestDeadlines*>(context);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) deadlines->opened(connection, info->connect_fd);
  } else {
    deadlines->closed(connection);
  }
}

// libmicrohttpd leaves the body out of the answer to HEAD itself.
MHD_Result respond(MHD_Connection* connection, unsigned status, std::string_view contentType,
                   const std::string& body) {
  // The copy is needed because the body may be a temporary of the caller, gone before the server
  // thread sends it. The cast only suits the C signature.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  // A string_view need not end in a null byte, which the C call requires, hence the std::string.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(contentType).c_str());
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // The queued response holds its own reference, so this drops only ours, and frees the response
  // if queueing failed.
  MHD_destroy_response(response);
  return queued;
}

MHD_Result answer(void* context, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*uploadData*/,
                  std::size_t* /*uploadDataSize*/, void** /*requestContext*/) {
  // The context is the pointer Start gave the daemon, null in row mode; TakeSnapshot accepts null.
  const auto* batchStore = static_cast<const store::BatchStore*>(context);
  constexpr std::string_view kText = "text/plain; charset=utf-8";
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, kText, "only GET and HEAD\n");
  }
  // libmicrohttpd has already split the query off, so "/metrics?x=1" matches as well, while
  // "/metrics/" gets the 404.
  const std::string_view path(url);
  if (path == "/metrics") {
    return respond(connection, MHD_HTTP_OK, kExpositionContentType,
                   ExpositionText(TakeSnapshot(batchStore)));
  }
  if (path == "/health") {
    const HealthAnswer health =
        HealthOf(Receiving(), store::databaseState().known(), store::DatabaseState::Clock::now());
    return respond(connection, health.status, kText, health.body);
  }
  return respond(connection, MHD_HTTP_NOT_FOUND, kText, "not found: only /metrics and /health\n");
}

// A listening TCP socket on addr, or the failure in the words of the intake's.
Checked<int> listenOn(const std::string& addr, std::string& bound) {
  // The intake's resolver serves here too: the socket type below, not the address, makes this TCP.
  Checked<UdpAddress> resolved = resolveUdpAddr(addr);
  if (!resolved) return resolved.error();
  UdpAddress& address = *resolved;
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return osError("socket", errno);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart need not wait
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    // Saved first, as close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return osError("listen tcp " + udpAddrText(address), code);
  }
  // getsockname reads the length as the buffer's size, so it is set back to the full storage. With
  // port 0 in addr, bound then shows the port the system picked.
  address.length = sizeof address.storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length);
  bound = udpAddrText(address);
  return fd;
}

}  // namespace

// The endpoint lives on the heap before the daemon starts because the daemon keeps a pointer to
// deadlines_, which must not move.
Checked<std::unique_ptr<HttpEndpoint>> HttpEndpoint::Start(const std::string& addr,
                                                           const store::BatchStore* batchStore) {
  std::unique_ptr<HttpEndpoint> endpoint(new HttpEndpoint());
  const Checked<int> listening = listenOn(addr, endpoint->address_);
  if (!listening) return listening.error();
  const int fd = *listening;
  // The port argument 0 is unused, since the listening socket is passed in. The options travel as
  // C variadic arguments without conversion, so the limits and the time-out must stay unsigned
  // int, and MHD_OPTION_END must close the list.
  endpoint->daemon_ = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &answer,
      const_cast<store::BatchStore*>(batchStore), MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      kConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_NOTIFY_CONNECTION, &noteConnection, &endpoint->deadlines_, MHD_OPTION_END);
  if (endpoint->daemon_ == nullptr) {
    ::close(fd);
    return Error(fmt::format("serve http on {}: libmicrohttpd did not start", endpoint->address_));
  }
  return endpoint;
}

// This already starts the watcher thread, before any socket exists; if Start fails, destroying the
// endpoint joins it again.
HttpEndpoint::HttpEndpoint() : deadlines_(kRequestDeadline) {}

HttpEndpoint::~HttpEndpoint() {
  // Null when Start failed. Stopping joins the server's thread and closes the remaining
  // connections, which still calls noteConnection, so it has to happen here, before the members
  // are destroyed.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace nimbrel::metrics
