// Sends datagrams over UDP to one address given as host:port.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/global/checked.h"

namespace nimbrel::tracegen {

// Splits "host:port" at its last colon; an IPv6 host goes in brackets ("[::1]:2152"). None when
// a part is missing.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

class UdpSender {
 public:
  // Resolves address and opens a socket of its family; fails when it does not resolve.
  static Checked<std::unique_ptr<UdpSender>> Open(const std::string& address);
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  // Sends one datagram; fails with the system's reason when it was not sent whole.
  [[nodiscard]] MaybeError Send(std::span<const std::uint8_t> datagram);

 private:
  struct Destination;
  UdpSender(int socket, std::unique_ptr<Destination> destination);

  int socket_;
  std::unique_ptr<Destination> destination_;
};

}  // namespace nimbrel::tracegen
