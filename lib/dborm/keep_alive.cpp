// The client library offers no keepalive setting but lets the caller do its socket waits
// (MARIADB_OPT_IO_WAIT); the first wait is where keepalive goes on, for the handshake as well.
#include "lib/dborm/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace nimbrel::dborm {
namespace {

std::atomic<int> idleSeconds{0};

void turnKeepAliveOn(my_socket socket) {
  const int idle = idleSeconds.load(std::memory_order_relaxed);
  int on = 0;
  socklen_t size = sizeof on;
  if (idle <= 0 || getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, &size) != 0 || on != 0) {
    return;
  }
  on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

// The library's own wait, with keepalive turned on first: a timeout of 0 waits without limit, a
// wait that times out returns 0 with errno ETIMEDOUT.
int waitOnSocket(my_socket socket, my_bool isRead, int timeoutMs) {
  turnKeepAliveOn(socket);
  pollfd wanted{socket, static_cast<short>(isRead ? POLLIN : POLLOUT), 0};
  int ready = 0;
  do {
    ready = poll(&wanted, 1, timeoutMs == 0 ? -1 : timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  return ready;
}

}  // namespace

void enableKeepAlive(MYSQL* conn, unsigned idle) {
  idleSeconds.store(static_cast<int>(idle), std::memory_order_relaxed);
  if (idle == 0) return;
  int (*wait)(my_socket, my_bool, int) = waitOnSocket;
  mysql_optionsv(conn, MARIADB_OPT_IO_WAIT, wait);
}

}  // namespace nimbrel::dborm
