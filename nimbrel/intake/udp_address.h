// Resolving the intake address "host:port" ("[v6 address]:port" for IPv6) for UDP.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

#include "lib/global/checked.h"

namespace nimbrel {

struct UdpAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Splits addr at its last colon and looks the host and port (a number up to 65535 or a
// service name) up. An empty port lets the system pick one. When the host (a name, or empty
// for the wildcard) has IPv4 and IPv6 addresses, the first IPv4 address is taken, so ":2152"
// is 0.0.0.0:2152 and "[::]:2152" is needed to receive over IPv6 as well.
[[nodiscard]] Checked<UdpAddress> resolveUdpAddr(std::string_view addr);

// "192.0.2.1:2152" or "[2001:db8::1]:2152".
std::string udpAddrText(const UdpAddress& address);

}  // namespace nimbrel
