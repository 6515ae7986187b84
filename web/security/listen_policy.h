// Who may reach the pages: on a loopback address anyone on this machine may; on any other the
// program serves only over TLS and only to the users of its users file.
#pragma once

#include <string>

#include "lib/global/error.h"
#include "web/config/web_config.h"

namespace nimbrel::web {

// True when host (of web.addr: a name or an address, IPv6 in brackets or not) is a loopback
// address: 127.0.0.0/8, ::1 or localhost.
bool IsLoopbackHost(const std::string& host);

// Splits "host:port" ("[::1]:8080" for IPv6). Fails on a missing or invalid port.
struct HostPort {
  std::string host;
  std::string port;
};
Checked<HostPort> SplitHostPort(const std::string& addr);

// Refuses a start that would show subscribers' identities to the network: a non-loopback
// web.addr without web.tlsCert, web.tlsKey and web.users. Also refuses half a TLS setting.
[[nodiscard]] MaybeError CheckListenPolicy(const WebSettings& web);

}  // namespace nimbrel::web
