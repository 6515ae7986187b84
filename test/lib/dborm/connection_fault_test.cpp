#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "lib/dborm/db_client.h"
#include "test/lib/dborm/db_test_support.h"
#include "test/lib/dborm/trace_records.h"
#include "test/support/captured_log.h"

namespace nimbrel::dborm {
namespace {

using ::testing::ElementsAre;
using testing::kDefaultParams;
using ::testing::StartsWith;

// A server that goes away fails the inserts meanwhile; the next insert after its return works.
TEST(ConnectionFaultTest, StoppedServerFailsInsertsUntilItIsBack) {
  if (!testing::DatabaseOrSkip()) GTEST_SKIP();
  testing::ThrowawayServer server;
  testing::CapturedLog log;
  ASSERT_FALSE(InitDbClient("mysql", "nimbrel_test", "test", "127.0.0.1", server.port(),
                            "nimbrel_test", kDefaultParams));
  TraceData before = testing::OrdinaryRecord();
  ASSERT_FALSE(InsertTraceData(before).error);

  server.stop();
  log.Clear();
  TraceData during = testing::OrdinaryRecord();
  InsertResult failed = InsertTraceData(during);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_THAT(failed.error->message(), StartsWith("Can't connect to server on '127.0.0.1'"));
  EXPECT_THAT(log.Messages(),
              ElementsAre("error|Failed to insert table trace_data: " + failed.error->message()));
  EXPECT_EQ(during.ID, 0);

  server.start();
  TraceData after = testing::OrdinaryRecord();
  InsertResult result = InsertTraceData(after);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_GT(after.ID, before.ID);
  testing::RootSession root(server.dir());
  EXPECT_EQ(root.traceRow("nimbrel_test", after.ID), after);
}

// A connection that breaks before the insert is sent is tried again on a new one, three
// attempts in all; the error is then the client library's own text.
TEST(ConnectionFaultTest, ConnectionBrokenBeforeSendingIsTriedThreeTimes) {
  testing::DroppingPeer peer;
  testing::CapturedLog log;
  ASSERT_FALSE(InitDbClient("mysql", "u", "p", "127.0.0.1", peer.port(), "db", kDefaultParams));
  TraceData record = testing::OrdinaryRecord();
  InsertResult result = InsertTraceData(record);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(result.error->message(), StartsWith("Lost connection to server at 'handshake"));
  EXPECT_EQ(peer.accepted(), 3);
  EXPECT_EQ(log.Messages().size(), 2u) << "the start-up debug line and one failure line";
}

// Without a time-out an insert would wait here as long as the peer keeps silent.
TEST(ConnectionFaultTest, ConnectTimeoutEndsAnInsertToAPeerThatNeverAnswers) {
  testing::SilentPeer peer;
  testing::CapturedLog log;
  ASSERT_FALSE(InitDbClient("mysql", "u", "p", "127.0.0.1", peer.port(), "db",
                            std::string(kDefaultParams) + "&timeout=1s"));
  const auto started = std::chrono::steady_clock::now();
  TraceData record;
  InsertResult result = InsertTraceData(record);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(result.error->message(), StartsWith("Lost connection to server at 'handshake"));
  // A lost handshake is retried, so three attempts of a second each.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::seconds(30));
}

// Nothing listening: refused at once, not retried.
TEST(ConnectionFaultTest, RefusedConnectionIsNotRetried) {
  testing::CapturedLog log;
  const std::string port = testing::FreePort();
  ASSERT_FALSE(InitDbClient("mysql", "u", "p", "", port, "db", kDefaultParams));
  TraceData record;
  InsertResult result = InsertTraceData(record);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(result.error->message(), StartsWith("Can't connect to server on '127.0.0.1'"));
}

TEST(ConnectionFaultTest, PortThatIsNotANumberFailsEveryInsert) {
  testing::CapturedLog log;
  ASSERT_FALSE(InitDbClient("mysql", "u", "p", "127.0.0.1", "mysql", "db", kDefaultParams));
  TraceData record;
  InsertResult result = InsertTraceData(record);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message(), "invalid port \"mysql\"");
}

}  // namespace
}  // namespace nimbrel::dborm
