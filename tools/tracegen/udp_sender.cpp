/*
 * Resolves a host:port text once and then sends datagrams to that one address. Open does all that
 * can fail before a sender exists: it splits the text, looks up the host and opens the socket, so
 * a UdpSender in hand has both a descriptor and a destination. Send uses these two unchanged, and
 * the destructor closes the descriptor.
 */
#include "tools/tracegen/udp_sender.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/global/os_error.h"

namespace nimbrel::tracegen {

// Defined here so that the header needs no socket types. sockaddr_storage has room for an IPv4 or
// an IPv6 address; length says how much of it counts.
struct UdpSender::Destination {
  sockaddr_storage address{};
  socklen_t length = 0;
};

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Tested after the brackets are gone, so "[]:2152" is refused too.
  if (host.empty() || port.empty()) return std::nullopt;
  return std::pair{std::string(host), std::string(port)};
}

Checked<std::unique_ptr<UdpSender>> UdpSender::Open(const std::string& address) {
  const auto parts = splitHostPort(address);
  if (!parts) return Error(fmt::format("address {} is not host:port", address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(parts->first.c_str(), parts->second.c_str(), &hints, &found);
  if (status != 0) {
    return Error(fmt::format("cannot resolve {}: {}", address, gai_strerror(status)));
  }
  auto destination = std::make_unique<Destination>();
  // The first address found is used. It and the family must be read before freeaddrinfo, which
  // releases the list they are in.
  std::memcpy(&destination->address, found->ai_addr, found->ai_addrlen);
  destination->length = found->ai_addrlen;
  const int family = found->ai_family;
  freeaddrinfo(found);
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return osError("cannot open a UDP socket", errno);
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<UdpSender>(new UdpSender(fd, std::move(destination)));
}

UdpSender::UdpSender(int socket, std::unique_ptr<Destination> destination)
    : socket_(socket), destination_(std::move(destination)) {}

UdpSender::~UdpSender() { close(socket_); }

MaybeError UdpSender::Send(std::span<const std::uint8_t> datagram) {
  for (;;) {
    const ssize_t sent =
        sendto(socket_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&destination_->address), destination_->length);
    if (sent == static_cast<ssize_t>(datagram.size())) return std::nullopt;
    // A signal interrupted the call before anything was sent, so the same datagram is tried again.
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return osError("cannot send", errno);
    return Error(fmt::format("sent {} of {} bytes", sent, datagram.size()));
  }
}

}  // namespace nimbrel::tracegen
