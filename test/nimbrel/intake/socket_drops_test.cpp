#include "nimbrel/intake/socket_drops.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

namespace nimbrel {
namespace {

// A socket with the smallest receive buffer, sent more than it holds without reading: what it
// does not deliver, the system counts as dropped, and the count read from the socket says so.
TEST(SocketDropCount, IsWhatTheSocketDidNotDeliver) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int smallest = 1;  // the system raises it to its least
  ASSERT_EQ(setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_EQ(socketDropCount(receiver), 0u);

  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  constexpr int kSent = 200;
  const char payload[512] = {};
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(sendto(sender, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address),
              static_cast<ssize_t>(sizeof payload));
  }
  int delivered = 0;
  char in[512];
  while (recv(receiver, in, sizeof in, MSG_DONTWAIT) > 0) ++delivered;
  ASSERT_LT(delivered, kSent);
  EXPECT_EQ(socketDropCount(receiver), static_cast<std::uint32_t>(kSent - delivered));
  close(sender);
  close(receiver);
}

}  // namespace
}  // namespace nimbrel
