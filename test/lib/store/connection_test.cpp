#include "lib/store/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "lib/store/connect_plan.h"
#include "lib/store/db_client.h"
#include "test/lib/store/db_test_support.h"
#include "test/support/captured_log.h"
#include "test/support/throwaway_server.h"
#include "test/support/trace_records.h"

namespace nimbrel::store {
namespace {

using ::testing::ElementsAre;
using testing::kDefaultParams;
using testing::kTestStore;
using ::testing::StartsWith;

// A server that goes away fails the inserts meanwhile; the next insert after its return works.
TEST(ConnectionFaultTest, StoppedServerFailsInsertsUntilItIsBack) {
  if (!testing::DatabaseOrSkip()) GTEST_SKIP();
  testing::ThrowawayServer server;
  testing::CapturedLog log;
  ASSERT_FALSE(InitDbClient("mysql", "nimbrel_test", "test", "127.0.0.1", server.port(),
                            "nimbrel_test", kDefaultParams, kTestStore));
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
  ASSERT_FALSE(
      InitDbClient("mysql", "u", "p", "127.0.0.1", peer.port(), "db", kDefaultParams, kTestStore));
  TraceData record = testing::OrdinaryRecord();
  InsertResult result = InsertTraceData(record);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(result.error->message(), StartsWith("Lost connection to server at 'handshake"));
  EXPECT_EQ(peer.accepted(), 3);
  EXPECT_EQ(log.Messages().size(), 2u) << "the start-up debug line and one failure line";
}

// Inserts beyond the store's connections wait for a free one instead of all connecting at once.
TEST(ConnectionFaultTest, NoMoreInsertsConnectAtOnceThanTheStoreHasConnections) {
  testing::DroppingPeer peer(std::chrono::milliseconds(100));
  testing::CapturedLog log;
  ASSERT_FALSE(InitDbClient("mysql", "u", "p", "127.0.0.1", peer.port(), "db", kDefaultParams,
                            StoreSettings{.connections = 2}));
  constexpr int kInserts = 8;
  std::vector<std::thread> inserts;
  for (int i = 0; i < kInserts; ++i) {
    inserts.emplace_back([] {
      TraceData record = testing::OrdinaryRecord();
      EXPECT_TRUE(InsertTraceData(record).error.has_value());
    });
  }
  for (std::thread& insert : inserts) insert.join();
  EXPECT_EQ(peer.accepted(), 3 * kInserts);  // every insert made its three attempts
  EXPECT_EQ(peer.mostAtOnce(), 2);
}

// Without a time-out an insert would wait here as long as the peer keeps silent.
TEST(ConnectionFaultTest, ConnectTimeoutEndsAnInsertToAPeerThatNeverAnswers) {
  testing::SilentPeer peer;
  testing::CapturedLog log;
  ASSERT_FALSE(InitDbClient("mysql", "u", "p", "127.0.0.1", peer.port(), "db",
                            std::string(kDefaultParams) + "&timeout=1s", kTestStore));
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

// A connection whose other end is gone without a word would wait for the server's greeting for
// ever, and hold its datagram worker with it; a keepalive probe finds the end gone.
TEST(ConnectionFaultTest, PeerThatVanishedSilentlyFailsTheConnectionInsteadOfHoldingIt) {
  testing::VanishingPeer peer;
  if (!peer.supported()) GTEST_SKIP() << "TCP repair mode needs CAP_NET_ADMIN";
  auto plan = std::make_shared<ConnectPlan>(
      testing::PlanFor("u", "p", "127.0.0.1", peer.port(), "db", kDefaultParams));
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(plan->keepAliveIdle, kKeepAliveIdleSeconds);
  plan->keepAliveIdle = 1;  // seconds, to keep the test short

  auto outcome = std::make_shared<std::promise<std::optional<DbFailure>>>();
  std::future<std::optional<DbFailure>> opened = outcome->get_future();
  // Left running when it hangs, so the test can report that instead of hanging itself.
  std::thread([plan, outcome] {
    Connection conn;
    outcome->set_value(conn.open(*plan));
  }).detach();
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the connection still waits for a greeting that will never come";
  const std::optional<DbFailure> failure = opened.get();
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->error.message(), StartsWith("Lost connection to server at 'handshake"));
}

// Keepalive is put on a socket once and remembered for its later waits. The system hands a closed
// socket's number to the next socket, so a connection opened after another on the same thread
// usually gets the same number, and must get keepalive all the same.
TEST(ConnectionTest, EveryConnectionOfAThreadHasKeepAliveAlsoOnAReusedSocketNumber) {
  const std::optional<testing::TestDatabase> db = testing::DatabaseOrSkip();
  if (!db) GTEST_SKIP();
  const ConnectPlan plan =
      testing::PlanFor(db->user, db->password, db->host, db->port, db->name, kDefaultParams);
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(plan.keepAliveIdle, 0U);
  // The client library turns SO_KEEPALIVE on by itself, with the system's idle time of hours;
  // the plan's idle time shows that the service's keepalive is on.
  const auto keepAliveIdle = [](const Connection& conn) {
    int idle = 0;
    socklen_t size = sizeof idle;
    EXPECT_EQ(getsockopt(mysql_get_socket(conn.handle()), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size),
              0);
    return static_cast<unsigned>(idle);
  };
  my_socket first = -1;
  {
    Connection conn;
    const std::optional<DbFailure> failure = conn.open(plan);
    ASSERT_FALSE(failure) << failure->error.message();
    first = mysql_get_socket(conn.handle());
    EXPECT_EQ(keepAliveIdle(conn), plan.keepAliveIdle);
  }
  Connection next;
  const std::optional<DbFailure> failure = next.open(plan);
  ASSERT_FALSE(failure) << failure->error.message();
  ASSERT_EQ(mysql_get_socket(next.handle()), first) << "the system gave the socket a new number";
  EXPECT_EQ(keepAliveIdle(next), plan.keepAliveIdle);
}

// Nothing listening: refused at once, not retried.
TEST(ConnectionFaultTest, RefusedConnectionIsNotRetried) {
  testing::CapturedLog log;
  const std::string port = testing::FreePort();
  ASSERT_FALSE(InitDbClient("mysql", "u", "p", "", port, "db", kDefaultParams, kTestStore));
  TraceData record;
  InsertResult result = InsertTraceData(record);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(result.error->message(), StartsWith("Can't connect to server on '127.0.0.1'"));
}

TEST(ConnectionFaultTest, PortThatIsNotANumberFailsEveryInsert) {
  testing::CapturedLog log;
  ASSERT_FALSE(
      InitDbClient("mysql", "u", "p", "127.0.0.1", "mysql", "db", kDefaultParams, kTestStore));
  TraceData record;
  InsertResult result = InsertTraceData(record);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->message(), "invalid port \"mysql\"");
}

}  // namespace
}  // namespace nimbrel::store
