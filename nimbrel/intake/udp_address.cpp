// Host and port splitting in the usual "host:port" notation, then a system look-up.
#include "nimbrel/intake/udp_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "lib/global/os_error.h"

namespace nimbrel {
namespace {

struct HostPort {
  std::string host;
  std::string port;
};

Checked<HostPort> splitHostPort(std::string_view addr) {
  const auto fail = [&](std::string_view why) {
    return Error(fmt::format("address {}: {}", addr, why));
  };
  // The last colon is the split point: "[::1]:2152" divides after the bracket, while "::1:2152"
  // leaves the host "::1", which is refused below for its colons. Once a colon is found addr is
  // not empty, so front() is valid.
  const std::size_t last = addr.rfind(':');
  if (last == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (addr.front() == '[') {
    const std::size_t end = addr.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    // In "[::1]:2152" the bracket ends at 4 and the last colon is at 5, so they adjoin. "[::1]"
    // has its last colon at 2, inside the brackets, and so lacks a port.
    if (end + 1 != last) {
      // "]" must be followed by the one colon before the port.
      if (end + 1 < addr.size() && addr[end + 1] == ':') return fail("too many colons in address");
      return fail("missing port in address");
    }
    host = addr.substr(1, end - 1);
  } else {
    host = addr.substr(0, last);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  const std::string_view port = addr.substr(last + 1);
  // The enclosing pair is already cut off here, so a bracket still present is a stray one, as in
  // "a]:1".
  if (host.find_first_of("[]") != std::string_view::npos ||
      port.find_first_of("[]") != std::string_view::npos) {
    return fail("unexpected bracket in address");
  }
  // The system look-up would wrap a number above 65535 into the port range.
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos) {
    // Digits too many for an unsigned long make from_chars report an error, so both tests are
    // needed. Without them 70000 would become port 4464. Service names and an empty port skip this
    // check.
    unsigned long number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || number > 65535) return fail("invalid port");
  }
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace

Checked<UdpAddress> resolveUdpAddr(std::string_view addr) {
  const Checked<HostPort> split = splitHostPort(addr);
  if (!split) return split.error();
  const HostPort& parts = *split;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE;  // an empty host binds every local address
  addrinfo* found = nullptr;
  // A null host stands for the wildcard. The port "0" leaves the choice to the system, and it also
  // keeps host and service from both being null, which getaddrinfo refuses.
  const int rc = getaddrinfo(parts.host.empty() ? nullptr : parts.host.c_str(),
                             parts.port.empty() ? "0" : parts.port.c_str(), &hints, &found);
  if (rc != 0) {
    // With EAI_SYSTEM the real reason is in errno, so it is read before another call can change
    // it.
    const std::string reason = rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc);
    return Error(fmt::format("lookup udp {}: {}", addr, reason));
  }
  // Without an IPv4 entry the first result stays chosen.
  const addrinfo* chosen = found;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
  }
  UdpAddress address;
  // The list owns the address, so it is copied out before freeaddrinfo. sockaddr_storage has room
  // for either family.
  std::memcpy(&address.storage, chosen->ai_addr, chosen->ai_addrlen);
  address.length = chosen->ai_addrlen;
  freeaddrinfo(found);
  return address;
}

std::string udpAddrText(const UdpAddress& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.storage.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
  inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(v4->sin_port));
}

}  // namespace nimbrel
