/*
 * Turns address texts into UDP socket addresses and checks what comes of each. A text that
 * resolves is written back with udpAddrText, so that a case compares two strings and IPv4 and IPv6
 * go through the same check; a text that does not must fail with the message given for it. Each
 * table of cases feeds one test body, so a new case is one more row.
 */
#include "nimbrel/intake/udp_address.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

struct GoodCase {
  std::string addr;
  std::string resolved;
};

class ResolveUdpAddr : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ResolveUdpAddr, Gives) {
  const auto result = resolveUdpAddr(GetParam().addr);
  // This must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(udpAddrText(*result), GetParam().resolved);
}

// 65535 is the highest port that fits in 16 bits. 00080 is read as decimal with its leading zeros
// dropped, not as octal, which has no digit 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveUdpAddr,
    ::testing::Values(GoodCase{"127.0.0.1:2152", "127.0.0.1:2152"},
                      GoodCase{"[::1]:2152", "[::1]:2152"}, GoodCase{"[::]:9", "[::]:9"},
                      GoodCase{"localhost:9", "127.0.0.1:9"},  // a name, IPv4 first
                      GoodCase{":9", "0.0.0.0:9"},             // the wildcard
                      GoodCase{"127.0.0.1:", "127.0.0.1:0"},   // the system picks the port
                      GoodCase{"127.0.0.1:65535", "127.0.0.1:65535"},
                      GoodCase{"127.0.0.1:00080", "127.0.0.1:80"}));

struct BadCase {
  std::string addr;
  std::string error;
};

class ResolveUdpAddrFails : public ::testing::TestWithParam<BadCase> {};

// The error text begins with the expected text (a failed name look-up goes on with the
// resolver's reason, which depends on the network).
TEST_P(ResolveUdpAddrFails, With) {
  const auto result = resolveUdpAddr(GetParam().addr);
  ASSERT_FALSE(result) << udpAddrText(*result);
  const std::string& message = result.error().message();
  // substr stops at the end of a message shorter than the expected text, so such a message fails
  // the comparison instead of throwing.
  EXPECT_EQ(message.substr(0, GetParam().error.size()), GetParam().error) << message;
}

// The numeric ports test the range: 65536 would become 0 if cut to 16 bits, and the long row of
// nines does not fit in 64 bits either.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveUdpAddrFails,
    ::testing::Values(
        BadCase{"", "address : missing port in address"},  // gtp.addr not configured
        BadCase{"127.0.0.1", "address 127.0.0.1: missing port in address"},
        BadCase{"::1:9", "address ::1:9: too many colons in address"},  // IPv6 needs brackets
        BadCase{"[::1]", "address [::1]: missing port in address"},
        BadCase{"[::1]:9:9", "address [::1]:9:9: too many colons in address"},
        BadCase{"[::1:9", "address [::1:9: missing ']' in address"},
        BadCase{"a]:9", "address a]:9: unexpected bracket in address"},
        BadCase{"127.0.0.1:65536", "address 127.0.0.1:65536: invalid port"},  // not wrapped
        BadCase{"127.0.0.1:99999999999999999999",
                "address 127.0.0.1:99999999999999999999: invalid port"},
        BadCase{"127.0.0.1:nosuchservice",
                "lookup udp 127.0.0.1:nosuchservice: Servname not supported for ai_socktype"},
        BadCase{"nosuch.invalid:9", "lookup udp nosuch.invalid:9: "}));

}  // namespace
}  // namespace nimbrel
