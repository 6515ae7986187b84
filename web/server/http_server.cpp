// libmicrohttpd answers on a pool of threads: a decoded message may wait for a dissector, and
// searches should not queue behind it.
#include "web/server/http_server.h"

#include <fmt/format.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/global/os_error.h"
#include "web/page/static_files.h"
#include "web/security/listen_policy.h"

namespace nimbrel::web {
namespace {

// These go to MHD_start_daemon as variadic arguments, which are not converted to the expected
// type: the three must stay unsigned int.
constexpr unsigned kThreads = 8;
constexpr unsigned kConnectionLimit = 256;
// A connection without activity for this long is closed, so that idle clients do not use up the
// connection limit.
constexpr unsigned kConnectionTimeoutSeconds = 60;
constexpr int kListenBacklog = 64;
constexpr char kRealm[] = "nimbrel traces";

// Turns an Answer into a queued response; each outcome of the request handler ends here, so the
// protective headers are set in one place. api selects the caching rule only.
MHD_Result queue(MHD_Connection* connection, const Answer& answer, bool api) {
  // The library copies the body, because answer is often a temporary that is gone before the
  // response has been sent.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  // Returning MHD_NO makes libmicrohttpd close the connection without an answer.
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  // Subscribers' data is not kept in caches; the page's files are checked again each time.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, api ? "no-store" : "no-cache");
  if (!answer.attachmentName.empty()) {
    MHD_add_response_header(
        response, "Content-Disposition",
        fmt::format("attachment; filename=\"{}\"", answer.attachmentName).c_str());
  }
  // This header is what makes a browser ask for a name and password, and it tells it to encode
  // them as UTF-8.
  if (answer.status == MHD_HTTP_UNAUTHORIZED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                            fmt::format("Basic realm=\"{}\", charset=\"UTF-8\"", kRealm).c_str());
  }
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  // Drops this function's own reference. A queued response is kept by the connection until it is
  // sent; without this call each request would leak one.
  MHD_destroy_response(response);
  return queued;
}

Answer plain(unsigned status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text), {}};
}

// Called by libmicrohttpd once per query argument. An argument without "=", as in "?x", comes with
// a null value and is stored as an empty string.
MHD_Result collectParam(void* context, MHD_ValueKind, const char* key, const char* value) {
  auto& params = *static_cast<Params*>(context);
  params.emplace(key, value != nullptr ? value : "");
  return MHD_YES;
}

// A missing header, a malformed one and a wrong password all give the same false, so the client
// gets the same 401 for each.
bool authorized(MHD_Connection* connection, const Users& users) {
  const char* header =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  std::string name, password;
  return header != nullptr && ParseBasicAuthorization(header, name, password) &&
         users.Check(name, password);
}

// A listening TCP socket on addr and the address it is bound to.
Checked<int> listenOn(const std::string& addr, std::string& bound) {
  Checked<HostPort> hostPort = SplitHostPort(addr);
  if (!hostPort) return hostPort.error();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Matters only for an empty host, passed as null below: the result is then the wildcard address,
  // for listening on all addresses, instead of loopback.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(hostPort->host.empty() ? nullptr : hostPort->host.c_str(),
                                   hostPort->port.c_str(), &hints, &found);
  if (resolved != 0 || found == nullptr) {
    return Error(fmt::format("listen tcp {}: {}", addr, gai_strerror(resolved)));
  }
  // Only the first address found is used, even when a name resolves to several. SOCK_CLOEXEC keeps
  // the socket out of programs started by this process.
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(found);
    return osError("socket", errno);
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart need not wait
  const bool ok =
      ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, kListenBacklog) == 0;
  // Saved at once, because freeaddrinfo and close may change errno. listen is not called after a
  // failed bind, so the code belongs to the call that failed.
  const int code = errno;
  freeaddrinfo(found);
  if (!ok) {
    ::close(fd);
    return osError("listen tcp " + addr, code);
  }
  // Asks the socket instead of repeating addr: with port 0 the kernel chose the port, and a host
  // name has become a number.
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, port,
                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    // An IPv6 host gets its brackets back, as in "[::1]:8080", so that its colons and the port's
    // stay apart.
    bound = storage.ss_family == AF_INET6 ? fmt::format("[{}]:{}", host, port)
                                          : fmt::format("{}:{}", host, port);
  } else {
    bound = addr;
  }
  return fd;
}

}  // namespace

// Gives libmicrohttpd a plain function to call, while being a friend of HttpServer and so able to
// read its settings and routes. The calls come from the pool's threads, several at a time, so
// whatever is reached from here must bear concurrent use.
struct RequestHandler {
  static MHD_Result answer(void* context, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*uploadData*/,
                           std::size_t* /*uploadDataSize*/, void** /*requestContext*/) {
    auto& server = *static_cast<HttpServer*>(context);
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return queue(connection, plain(MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n"), true);
    }
    // Comes before the parameters, the routes and the files, so that without credentials even the
    // page itself is refused. When no users are set, this step is skipped.
    if (server.settings_.users && !authorized(connection, *server.settings_.users)) {
      return queue(connection, plain(MHD_HTTP_UNAUTHORIZED, "credentials needed\n"), true);
    }
    Params params;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectParam, &params);
    const std::string_view path(url);
    // The API is asked first: a path it answers never reaches the static files. An empty optional
    // means the path is not one of its own.
    if (std::optional<Answer> api = server.routes_.Handle(path, params)) {
      return queue(connection, *api, true);
    }
    if (const StaticFile* file = FindStaticFile(path)) {
      return queue(connection,
                   {MHD_HTTP_OK, std::string(file->contentType), std::string(file->body), {}},
                   false);
    }
    return queue(connection, plain(MHD_HTTP_NOT_FOUND, "not found\n"), false);
  }
};

// Opens the socket first, so that address problems are reported with the system's error and
// address_ is set before a thread can run. routes is kept by reference and must outlive the
// server.
Checked<std::unique_ptr<HttpServer>> HttpServer::Start(ServerSettings settings, ApiRoutes& routes) {
  // The handler gets this object's address as its context. Being on the heap, the object stays
  // there when the unique_ptr is moved to the caller.
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(settings), routes));
  const Checked<int> listening = listenOn(server->settings_.addr, server->address_);
  if (!listening) return listening.error();
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL_LINUX_ONLY;
  if (server->tls()) flags |= MHD_USE_TLS;
  // Passed on as pointers into settings_, which lives as long as the daemon does.
  const std::string& cert = server->settings_.tlsCertPem;
  const std::string& key = server->settings_.tlsKeyPem;
  // Two calls, since the variadic option list is fixed when compiled and the certificate options
  // belong only to a TLS daemon. The port argument is 0 because the listening socket is handed
  // over ready.
  server->daemon_ =
      server->tls()
          ? MHD_start_daemon(flags, 0, nullptr, nullptr, &RequestHandler::answer, server.get(),
                             MHD_OPTION_LISTEN_SOCKET, *listening, MHD_OPTION_THREAD_POOL_SIZE,
                             kThreads, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                             MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                             MHD_OPTION_HTTPS_MEM_CERT, cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
                             key.c_str(), MHD_OPTION_END)
          : MHD_start_daemon(flags, 0, nullptr, nullptr, &RequestHandler::answer, server.get(),
                             MHD_OPTION_LISTEN_SOCKET, *listening, MHD_OPTION_THREAD_POOL_SIZE,
                             kThreads, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                             MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                             MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    ::close(*listening);
    return Error(fmt::format("serve {} on {}: libmicrohttpd did not start{}",
                             server->tls() ? "https" : "http", server->address_,
                             server->tls() ? " (is the certificate and key pair valid?)" : ""));
  }
  return server;
}

// Stopping waits for the daemon's threads, and this body runs before the members are destroyed, so
// no request can meet settings_ half gone. After a failed Start daemon_ is null and there is
// nothing to stop.
HttpServer::~HttpServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace nimbrel::web
