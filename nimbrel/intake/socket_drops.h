// The system's count of datagrams it dropped for the socket because its receive buffer was full
// (SO_RXQ_OVFL): a running 32-bit total that comes with each datagram received once there has
// been a drop.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

namespace nimbrel {

// Room for the count beside one received datagram (msg_control of its msghdr).
union DropCountControl {
  cmsghdr alignment;
  unsigned char bytes[CMSG_SPACE(sizeof(std::uint32_t))];
};

// Asks the system to pass the count with every datagram; the system's error code, or 0.
int countSystemDrops(int socket);

// The running total that came with a received datagram, if any.
std::optional<std::uint32_t> systemDropTotal(msghdr& header);

// The same total read from the socket at any time (SO_MEMINFO); nothing when the system refuses.
std::optional<std::uint32_t> socketDropCount(int socket);

}  // namespace nimbrel
