// Resolving the intake address "host:port" ("[v6 address]:port" for IPv6) for UDP.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <variant>

#include "lib/global/error.h"

namespace nimbrel {

struct UdpAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Splits addr at its last colon and looks the host and port up. An empty host means every
// local address; an empty port lets the system pick one. When a name has IPv4 and IPv6
// addresses, the first IPv4 address is taken.
[[nodiscard]] std::variant<UdpAddress, Error> resolveUdpAddr(std::string_view addr);

// "192.0.2.1:2152" or "[2001:db8::1]:2152".
std::string udpAddrText(const UdpAddress& address);

}  // namespace nimbrel
