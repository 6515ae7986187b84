// The high-rate store mode as the running service uses it: batches held in memory, SIGTERM
// draining them into the database or the spool, and a spool replayed at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "test/e2e/service_harness.h"
#include "test/e2e/trace_inputs.h"
#include "test/e2e/trace_store.h"
#include "test/support/throwaway_server.h"
#include "test/support/wait_until.h"
#include "tools/tracegen/samples.h"

namespace nimbrel {
namespace {

using testing::randomTaskId;
using testing::ServiceHarness;
using testing::ServiceOptions;
using testing::ThrowawayServer;
using namespace std::chrono_literals;

// Batches wait for a minute, the longest allowed: only a drain stores them within a test.
ServiceOptions batchMode(const std::string& spool) {
  ServiceOptions options;
  options.sections =
      "store:\n  mode: batch\n  connections: 2\n  batchMillis: 60000\n"
      "  spool: '" +
      spool + "'\n";
  return options;
}

// Sends count HTTP/2 datagrams of a new task and waits until the service has handled them all:
// each logs its trace context, then its log stays still for a while.
std::uint32_t sendHttp2(ServiceHarness& service, std::size_t count) {
  const std::uint32_t task = randomTaskId();
  const testing::Bytes packet = tracegen::buildSample(tracegen::Sample::kHttp2);
  // In steps that the socket's receive buffer holds whole however slowly the workers start (a
  // sanitizer's build), so that the kernel drops none.
  constexpr std::size_t kStep = 50;
  for (std::size_t sent = 0; sent < count;) {
    const std::size_t step = std::min(kStep, count - sent);
    for (std::size_t i = 0; i < step; ++i) {
      service.Send(testing::traceDatagram(task, 0, testing::uniqueTime(), packet));
    }
    sent += step;
    if (!service.WaitForLog("debug", "ext info", sent)) {
      ADD_FAILURE() << "not every one of " << sent << " datagrams sent was handled";
      break;
    }
  }
  std::size_t lines = service.LogEntries().size();
  for (int still = 0; still < 10;) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = service.LogEntries().size();
    still = now == lines ? still + 1 : 0;
    lines = now;
  }
  return task;
}

std::size_t distinctTimestamps(const std::vector<TraceData>& rows) {
  std::set<std::int64_t> timestamps;
  for (const TraceData& row : rows) timestamps.insert(row.Timestamp);
  return timestamps.size();
}

bool spoolFilesLeft(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".spool") return true;
  }
  return false;
}

TEST(BatchE2e, SigtermStoresWhatIsHeldAndEndsWithStatusZero) {
  const std::optional<testing::TestDatabase> db = testing::DatabaseOrSkip();
  if (!db) GTEST_SKIP();
  testing::TempDir spool;
  auto service = ServiceHarness::Start(*db, batchMode(spool.path()));
  ASSERT_NE(service, nullptr);
  const std::uint32_t task = sendHttp2(*service, 30);
  EXPECT_THAT(service->Rows(task), ::testing::IsEmpty()) << "held until the drain";

  EXPECT_EQ(service->Terminate(60s), 0);
  const std::vector<TraceData> rows = service->Rows(task);
  EXPECT_EQ(rows.size(), 30u);
  EXPECT_EQ(distinctTimestamps(rows), 30u);
  EXPECT_FALSE(spoolFilesLeft(spool.path()));
  // The thread-per-datagram intake: the workers waiting in a receive are woken and end at once.
  EXPECT_THAT(service->Messages("info", "intake stopped:"),
              ::testing::ElementsAre("intake stopped: 30 datagrams received, 30 handled"));
  EXPECT_THAT(service->Messages("info", "batch store stopped:"),
              ::testing::ElementsAre(
                  "batch store stopped: 30 records stored, 0 spooled, 0 replayed, 0 dropped"));
}

// A SIGTERM that finds datagrams waiting in the pool's queue: the intake stops taking more and
// finishes those it took before the store drains, so every datagram received is stored.
TEST(BatchE2e, SigtermStoresEveryDatagramTheIntakeHasTaken) {
  const std::optional<testing::TestDatabase> db = testing::DatabaseOrSkip();
  if (!db) GTEST_SKIP();
  testing::TempDir spool;
  ServiceOptions options = batchMode(spool.path());
  // One worker at level debug handles a datagram in tens of microseconds; the receiving thread
  // queues them far faster, so the signal comes with a queue still full.
  options.sections += "intake:\n  workers: 1\n  queue: 65536\n";
  auto service = ServiceHarness::Start(*db, options);
  ASSERT_NE(service, nullptr);
  const std::uint32_t task = randomTaskId();
  const testing::Bytes packet = tracegen::buildSample(tracegen::Sample::kHttp2);
  for (int i = 0; i < 3000; ++i) {
    service->Send(testing::traceDatagram(task, 0, testing::uniqueTime(), packet));
  }
  ASSERT_TRUE(service->WaitForLog("debug", "ext info", 1));
  EXPECT_EQ(service->Terminate(60s), 0);

  const std::vector<std::string> stopped = service->Messages("info", "intake stopped:");
  ASSERT_EQ(stopped.size(), 1u) << "the intake finished within its grace";
  unsigned long received = 0;
  unsigned long handled = 0;
  ASSERT_EQ(std::sscanf(stopped[0].c_str(), "intake stopped: %lu datagrams received, %lu handled",
                        &received, &handled),
            2);
  EXPECT_GT(received, 0u);
  EXPECT_EQ(handled, received);
  const std::vector<TraceData> rows = service->Rows(task);
  EXPECT_EQ(rows.size(), received) << "datagrams the system dropped were never received";
  EXPECT_EQ(distinctTimestamps(rows), rows.size());
}

// With the database down, the drain spools; the next start replays the spool once it is back.
TEST(BatchE2e, WhatASigtermSpoolsWithTheDatabaseDownIsStoredOnceAfterTheNextStart) {
  if (!testing::DatabaseOrSkip()) GTEST_SKIP();
  ThrowawayServer server;
  testing::TempDir spool;
  std::uint32_t task = 0;
  {
    auto service = ServiceHarness::Start(server.database(), batchMode(spool.path()));
    ASSERT_NE(service, nullptr);
    server.stop();
    task = sendHttp2(*service, 20);
    EXPECT_EQ(service->Terminate(60s), 0);
    EXPECT_THAT(service->Messages("info", "batch store stopped:"),
                ::testing::ElementsAre(
                    "batch store stopped: 0 records stored, 20 spooled, 0 replayed, 0 dropped"));
  }
  EXPECT_TRUE(spoolFilesLeft(spool.path()));

  server.start();
  auto service = ServiceHarness::Start(server.database(), batchMode(spool.path()));
  ASSERT_NE(service, nullptr);
  const std::vector<TraceData> rows = service->WaitForRows(task, 20);
  EXPECT_EQ(rows.size(), 20u);
  EXPECT_EQ(distinctTimestamps(rows), 20u);
  EXPECT_TRUE(testing::WaitUntil([&] { return !spoolFilesLeft(spool.path()); }, 60s));
  EXPECT_EQ(service->Rows(task).size(), 20u) << "none stored twice";
}

// The records the stats lines say were spooled, in all. One every 3 s leaves the log still for
// the second that sendHttp2 waits for.
std::uint64_t spooledSoFar(const ServiceHarness& service) {
  std::uint64_t spooled = 0;
  for (const std::string& line : service.Messages("info", "stats ")) {
    const std::size_t at = line.find(", spooled ");
    if (at != std::string::npos) spooled += std::stoull(line.substr(at + 10));
  }
  return spooled;
}

// With its table locked the database takes every batch and never answers. A batch without an
// answer for kCommitTimeoutSeconds goes to the spool, so a kill after that loses none of the
// records the intake took; the next start stores each of them once.
TEST(BatchE2e, AKillWhileTheDatabaseStallsLosesNothingThatWaitedLongerThanTheCommitTimeOut) {
  const std::optional<testing::TestDatabase> db = testing::DatabaseOrSkip();
  if (!db) GTEST_SKIP();
  constexpr std::size_t kRecords = 400;
  testing::ScratchDatabase scratch(*db);
  testing::TempDir spool;
  ServiceOptions options;
  options.database = scratch.name();
  options.sections = "store:\n  mode: batch\n  batchRows: 50\n  spool: '" + spool.path() +
                     "'\n"
                     "metrics:\n  logEvery: 3\n";
  std::uint32_t task = 0;
  {
    const std::unique_ptr<testing::SqlConnection> lock = testing::SqlConnection::ConnectRoot(*db);
    ASSERT_FALSE(lock->Execute("LOCK TABLES `" + scratch.name() + "`.trace_data WRITE"));
    auto service = ServiceHarness::Start(*db, options);
    ASSERT_NE(service, nullptr);
    task = sendHttp2(*service, kRecords);
    EXPECT_TRUE(testing::WaitUntil([&] { return spooledSoFar(*service) == kRecords; }, 60s))
        << spooledSoFar(*service) << " spooled";
    EXPECT_EQ(service->Kill(), 128 + SIGKILL);
  }  // the lock ends with its connection

  auto service = ServiceHarness::Start(*db, options);
  ASSERT_NE(service, nullptr);
  const std::vector<TraceData> rows = service->WaitForRows(task, kRecords);
  EXPECT_EQ(rows.size(), kRecords);
  EXPECT_EQ(distinctTimestamps(rows), kRecords);
  EXPECT_TRUE(testing::WaitUntil([&] { return !spoolFilesLeft(spool.path()); }, 60s));
  EXPECT_EQ(service->Rows(task).size(), kRecords) << "none stored twice";
}

}  // namespace
}  // namespace nimbrel
