/*
 * Gets the kernel's drop count for a socket in two ways: from the control data of a received
 * datagram, which comes only after countSystemDrops, or by asking the socket itself.
 */
#include "nimbrel/intake/socket_drops.h"

#include <linux/sock_diag.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace nimbrel {

int countSystemDrops(int socket) {
  const int on = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0 ? 0 : errno;
}

std::optional<std::uint32_t> systemDropTotal(msghdr& header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t total = 0;
      std::memcpy(&total, CMSG_DATA(c), sizeof total);
      return total;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> socketDropCount(int socket) {
  std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
  socklen_t length = sizeof info;
  // An answer that ends before the drops entry would leave the zero from info{} there, so a short
  // length counts as no answer.
  if (::getsockopt(socket, SOL_SOCKET, SO_MEMINFO, info.data(), &length) != 0 ||
      length <= SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
    return std::nullopt;
  }
  return info[SK_MEMINFO_DROPS];
}

}  // namespace nimbrel
