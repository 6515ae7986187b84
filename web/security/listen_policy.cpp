/*
 * Parses the configured listen address and decides whether the server may start on it.
 * CheckListenPolicy splits the address first, then looks at the TLS pair, and asks IsLoopbackHost
 * with a host already free of its brackets.
 */
#include "web/security/listen_policy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>

namespace nimbrel::web {

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;  // an empty host (all addresses) or another name
}

Checked<HostPort> SplitHostPort(const std::string& addr) {
  // The last colon separates, because an IPv6 host has colons of its own: "[::1]:8080" splits into
  // "[::1]" and "8080".
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    return Error(fmt::format("web.addr \"{}\": missing port", addr));
  }
  std::string host = addr.substr(0, colon);
  const std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The comparison with end refuses trailing text such as "80x", which from_chars alone would read
  // as 80. Port 0 passes.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return Error(fmt::format("web.addr \"{}\": invalid port", addr));
  }
  return HostPort{host, port};
}

MaybeError CheckListenPolicy(const WebSettings& web) {
  Checked<HostPort> address = SplitHostPort(web.Addr);
  if (!address) return address.error();
  // Tested before the loopback shortcut, so that half a TLS setting is refused on a loopback
  // address too.
  if (web.TlsCert.empty() != web.TlsKey.empty()) {
    return Error("web.tlsCert and web.tlsKey go together: give both or neither");
  }
  if (IsLoopbackHost(address->host)) return std::nullopt;
  if (web.TlsCert.empty() || web.Users.empty()) {
    return Error(fmt::format(
        "web.addr {} is not a loopback address: it needs web.tlsCert, web.tlsKey and web.users",
        web.Addr));
  }
  return std::nullopt;
}

}  // namespace nimbrel::web
