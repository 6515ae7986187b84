// SO_RCVBUFFORCE first (it needs CAP_NET_ADMIN), then SO_RCVBUF, which the system caps at
// net.core.rmem_max. Either way the system doubles the value (half of the buffer goes to its own
// bookkeeping) and reports the doubled size back: a request was met in full when that size is at
// least twice the request.
#include "nimbrel/intake/receive_buffer_size.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "lib/global/os_error.h"
#include "lib/log/logger.h"

namespace nimbrel {

void setReceiveBufferSize(int socket, std::size_t bytes) {
  const int asked = static_cast<int>(bytes);
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0 &&
      ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked) != 0) {
    log::Error("failed to set the udp receive buffer:", errnoText(errno));
    return;
  }
  int obtained = 0;
  socklen_t length = sizeof obtained;
  ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &obtained, &length);
  if (static_cast<std::size_t>(obtained) < 2 * bytes) {
    log::Errorf(
        "udp receive buffer: {} bytes asked, {} granted (net.core.rmem_max caps it without "
        "CAP_NET_ADMIN)",
        bytes, obtained);
  } else {
    log::Infof("udp receive buffer: {} bytes asked, {} granted", bytes, obtained);
  }
}

}  // namespace nimbrel
