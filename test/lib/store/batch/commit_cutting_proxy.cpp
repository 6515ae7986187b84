/*
 * Relays bytes between clients and a server on the loopback address and interferes with the first
 * COMMIT found in any client's data. The constructor starts a thread that accepts clients,
 * connects each to the server and starts a pump thread for the pair. The pumps share cuts_, so one
 * COMMIT is singled out across all connections, and the loops watch stop_, which the destructor
 * sets before it joins the threads.
 */
#include "test/lib/store/batch/commit_cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrel::testing {
namespace {

// A client's COMMIT: a 7-byte packet with sequence number 0, the query command and the text.
constexpr std::string_view kCommitPacket(
    "\x07\x00\x00\x00\x03"
    "COMMIT",
    11);
// The explicit length keeps the zero bytes of the header, at which a plain C string would end. 4
// header bytes, the command byte and 8 letters make 13; the length field counts the last 9.
constexpr std::string_view kRollbackPacket(
    "\x09\x00\x00\x00\x03"
    "ROLLBACK",
    13);
constexpr int kPollMs = 100;

// The server's answer to it when the transaction failed certification: an error packet with
// sequence number 1, error 1213 and SQL state 40001.
std::string deadlockAnswer() {
  // The error code is little-endian: 0xBD + 4 * 256 = 1213.
  const std::string payload = std::string("\xff\xbd\x04#40001", 9) +
                              "Deadlock found when trying to get lock; try restarting transaction";
  // The payload is 75 bytes, so the lowest of the three length bytes holds it; beyond 255 the next
  // one would be needed.
  std::string packet{static_cast<char>(payload.size()), 0, 0, 1};
  return packet + payload;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A peer that has gone makes send fail instead of raising SIGPIPE, which would end the test
    // process. It may also take only part of the data, hence the loop.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

int connectTo(const std::string& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CommitCuttingProxy::CommitCuttingProxy(std::string serverPort, Cut cut)
    : serverPort_(std::move(serverPort)), cut_(cut) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still 0 at bind, so the kernel picks a free one and getsockname reads it back.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listening socket at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CommitCuttingProxy::~CommitCuttingProxy() {
  stop_ = true;
  // The acceptor must end first: it appends to pumps_, which the next line walks without the lock.
  acceptor_.join();
  for (std::thread& pump : pumps_) pump.join();
  ::close(fd_);
}

void CommitCuttingProxy::acceptLoop() {
  while (!stop_) {
    pollfd wanted{fd_, POLLIN, 0};
    // The timeout brings the loop back to stop_ when no client arrives.
    if (::poll(&wanted, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = connectTo(serverPort_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    pumps_.emplace_back([this, client, server] { pump(client, server); });
  }
}

// Owns both sockets and closes them when either side ends, a send fails or the proxy stops.
void CommitCuttingProxy::pump(int client, int server) {
  char buffer[65536];
  bool open = true;
  while (open && !stop_) {
    pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(both, 2, kPollMs) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (both[i].revents == 0) continue;
      const ssize_t got = ::recv(both[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        open = false;
        break;
      }
      const std::string_view chunk(buffer, static_cast<std::size_t>(got));
      const bool commit = i == 0 && chunk.find(kCommitPacket) != std::string_view::npos;
      // The exchange runs for a COMMIT only and returns the old value, so of several pumps racing
      // here one sees 0; later COMMITs are forwarded as usual.
      if (commit && cuts_.exchange(1) == 0) {
        if (cut_ == Cut::kRefuseCommit) {
          // A COMMIT always comes alone: the client waits for its answer.
          const std::string answer = deadlockAnswer();
          // The break leaves only the inner loop, dropping the COMMIT, and the pump goes on
          // relaying while open holds.
          open = sendAll(client, answer.data(), answer.size());
          break;
        }
        if (cut_ == Cut::kRollBackBehindAnOk) {
          // The server's OK to this returns through the ordinary forwarding below.
          open = sendAll(server, kRollbackPacket.data(), kRollbackPacket.size());
          break;
        }
        if (cut_ == Cut::kAfterCommit) {
          sendAll(server, buffer, chunk.size());
          pollfd answer{server, POLLIN, 0};
          ::poll(&answer, 1, 10000);  // the server has committed when it answers
        }
        // Reached by kAfterCommit with the answer left unread, and by kBeforeCommit with nothing
        // sent to the server.
        open = false;
        break;
      }
      open = sendAll(i == 0 ? server : client, buffer, chunk.size());
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
  ::close(server);
}

}  // namespace nimbrel::testing
