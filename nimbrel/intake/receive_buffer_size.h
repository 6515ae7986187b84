// Sizing the socket's receive buffer, where the system keeps datagrams until they are received.
#pragma once

#include <cstddef>

namespace nimbrel {

// Asks the system for a receive buffer of bytes on socket, past the net.core.rmem_max limit
// when the process has CAP_NET_ADMIN, and logs the size obtained: an info line, or an error line
// when the system granted less.
void setReceiveBufferSize(int socket, std::size_t bytes);

}  // namespace nimbrel
