// Two instances of the service on one UDP address (gtp.reusePort): the kernel spreads the
// senders over them, each stores what it receives, and together they store every datagram once.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "test/e2e/service_harness.h"
#include "test/e2e/trace_inputs.h"
#include "tools/tracegen/samples.h"
#include "tools/tracegen/udp_sender.h"

namespace nimbrel {
namespace {

using testing::ServiceHarness;
using testing::ServiceOptions;

// The kernel picks the instance by a hash of the sender's address and port, so each sender
// sticks to one instance; with this many senders (each from a port of its own) the chance that
// all land on the same one of the two is 2^-31.
constexpr std::size_t kSenders = 32;
constexpr std::size_t kDatagramsPerSender = 4;

ServiceOptions sharing(const std::string& address) {
  ServiceOptions options;
  options.address = address;
  options.reusePort = true;
  return options;
}

TEST(ReusePortE2e, TwoInstancesOnOneAddressStoreEveryDatagramOnce) {
  const std::optional<testing::TestDatabase> db = testing::DatabaseOrSkip();
  if (!db) GTEST_SKIP();
  auto first = ServiceHarness::Start(*db, sharing(""));
  ASSERT_NE(first, nullptr);
  auto second = ServiceHarness::Start(*db, sharing(first->address()));
  ASSERT_NE(second, nullptr);

  const std::uint32_t task = testing::randomTaskId();
  const testing::Bytes packet = tracegen::buildSample(tracegen::Sample::kHttp2);
  for (std::size_t s = 0; s < kSenders; ++s) {
    Checked<std::unique_ptr<tracegen::UdpSender>> sender =
        tracegen::UdpSender::Open(first->address());
    ASSERT_TRUE(sender) << sender.error().message();
    for (std::size_t i = 0; i < kDatagramsPerSender; ++i) {
      ASSERT_FALSE((*sender)->Send(testing::traceDatagram(task, 0, testing::uniqueTime(), packet)));
    }
  }
  const std::size_t sent = kSenders * kDatagramsPerSender;
  const std::vector<TraceData> rows = first->WaitForRows(task, sent);
  EXPECT_EQ(rows.size(), sent);
  std::set<std::int64_t> timestamps;
  for (const TraceData& row : rows) timestamps.insert(row.Timestamp);
  EXPECT_EQ(timestamps.size(), sent) << "a datagram stored twice";

  // Each instance logs the trace context of every datagram it handles, before storing it.
  const std::size_t atFirst = first->Messages("debug", "ext info").size();
  const std::size_t atSecond = second->Messages("debug", "ext info").size();
  EXPECT_GT(atFirst, 0u);
  EXPECT_GT(atSecond, 0u);
  EXPECT_EQ(atFirst + atSecond, sent);
}

}  // namespace
}  // namespace nimbrel
