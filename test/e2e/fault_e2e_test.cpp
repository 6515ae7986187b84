// The running service under faults around it: its database server stopped and started again or
// at its connection limit, the dissector missing, failing or slow, /tmp or the log folder not
// writable, a leftover log lock. Each test fails if the service ends, stops answering, or loses
// a datagram it could have stored.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "lib/log/init_logger.h"
#include "test/e2e/service_harness.h"
#include "test/e2e/trace_inputs.h"
#include "test/support/child_process.h"
#include "test/support/throwaway_server.h"
#include "test/support/wait_until.h"
#include "tools/tracegen/samples.h"

namespace nimbrel {
namespace {

using testing::Bytes;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::randomTaskId;
using testing::ServiceHarness;
using testing::ServiceOptions;
using ::testing::SizeIs;
using testing::ThrowawayServer;
using testing::traceDatagram;
using testing::uniqueTime;
using tracegen::buildSample;
using tracegen::Sample;
using namespace std::chrono_literals;

constexpr std::string_view kInsertFailed = "Failed to insert table trace_data:";
constexpr std::string_view kCallerInsertFailed = "PutTraceRecordToDB: InsertTraceData failed:";

// The kernel's count of UDP datagrams dropped for a full receive queue, on the whole machine.
std::uint64_t udpReceiveErrors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (!names.starts_with("Udp:")) continue;
    std::istringstream name(names), value(values);
    std::string field, number;
    while (name >> field && value >> number) {
      if (field == "RcvbufErrors") return std::stoull(number);
    }
  }
  return 0;
}

// Waits until holds() or the harness's bound has passed; true when it holds.
bool waitUntil(const std::function<bool()>& holds) {
  return testing::WaitUntil(holds, testing::kServiceWait, 50ms);
}

void writeScript(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0755);
}

std::string pathWith(const std::string& folder) {
  const char* path = std::getenv("PATH");
  return "PATH=" + folder + ":" + (path ? path : "/usr/bin:/bin");
}

// Sends count HTTP/2 trace datagrams of a new task, one every pause.
std::uint32_t sendHttp2(ServiceHarness& service, std::size_t count,
                        std::chrono::milliseconds pause = 0ms) {
  const std::uint32_t task = randomTaskId();
  const Bytes packet = buildSample(Sample::kHttp2);
  for (std::size_t i = 0; i < count; ++i) {
    service.Send(traceDatagram(task, 0, uniqueTime(), packet));
    std::this_thread::sleep_for(pause);
  }
  return task;
}

struct DissectedTasks {
  std::uint32_t ngap, pfcp;
  std::vector<std::int64_t> timestamps;  // of every datagram sent, one capture file each
};

// Sends count NGAP and count PFCP trace datagrams, alternately, each under a task of its own.
DissectedTasks sendNgapAndPfcp(ServiceHarness& service, std::size_t count) {
  DissectedTasks sent{randomTaskId(), randomTaskId(), {}};
  for (std::size_t i = 0; i < count; ++i) {
    sent.timestamps.push_back(uniqueTime());
    service.Send(traceDatagram(sent.ngap, 1, sent.timestamps.back(), buildSample(Sample::kNgap)));
    sent.timestamps.push_back(uniqueTime());
    service.Send(traceDatagram(sent.pfcp, 4, sent.timestamps.back(), buildSample(Sample::kPfcp)));
  }
  return sent;
}

// After a fault: the service still runs, and new datagrams are all stored.
void expectServing(ServiceHarness& service, const std::function<std::size_t(std::uint32_t)>& rows) {
  ASSERT_TRUE(service.Running()) << "the service has ended";
  const std::uint32_t task = sendHttp2(service, 10, 5ms);
  EXPECT_TRUE(waitUntil([&] { return rows(task) == 10; })) << rows(task) << " of 10 stored";
  EXPECT_TRUE(service.Running());
}

// The rows of trace_data with task, read over a new root connection (none survives a stop).
std::vector<TraceData> serverRows(const ThrowawayServer& server, std::uint32_t task) {
  auto root = testing::SqlConnection::ConnectRoot(server.database());
  if (!root || root->Execute("USE nimbrel_test")) {
    ADD_FAILURE() << "cannot read the server's trace_data";
    return {};
  }
  return root->TraceRows(task);
}

// Waits until the count of messages beginning with prefix stays the same for a while.
std::size_t settledCount(ServiceHarness& service, std::string_view level, std::string_view prefix) {
  std::size_t count = service.Messages(level, prefix).size();
  for (int still = 0; still < 10;) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = service.Messages(level, prefix).size();
    still = now == count ? still + 1 : 0;
    count = now;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// The database server

TEST(DatabaseFaultE2e, ServerStoppedMidStreamLosesOnlyWhatFailedWithItsLineAndResumes) {
  ThrowawayServer server;
  ServiceOptions options;
  options.level = "info";
  auto service = ServiceHarness::Start(server.database(), options);
  ASSERT_NE(service, nullptr);
  const auto rows = [&](std::uint32_t task) { return serverRows(server, task).size(); };

  const std::uint32_t before = sendHttp2(*service, 20, 5ms);
  ASSERT_TRUE(waitUntil([&] { return rows(before) == 20; })) << rows(before);

  // A stream of datagrams, one every 10 ms, across the stop and the start of the server.
  const std::uint32_t across = randomTaskId();
  std::atomic<bool> streaming{true};
  std::atomic<std::size_t> sent{0};
  std::thread stream([&] {
    const Bytes packet = buildSample(Sample::kHttp2);
    while (streaming) {
      service->Send(traceDatagram(across, 0, uniqueTime(), packet));
      ++sent;
      std::this_thread::sleep_for(10ms);
    }
  });
  std::string serverFault;
  try {
    std::this_thread::sleep_for(500ms);
    server.stop();
    std::this_thread::sleep_for(1500ms);
    server.start();
    std::this_thread::sleep_for(500ms);
  } catch (const std::exception& e) {
    serverFault = e.what();
  }
  streaming = false;
  stream.join();
  ASSERT_EQ(serverFault, "");

  expectServing(*service, rows);
  // Every datagram of the stream is stored or named by a failed insert, and none twice. An
  // insert whose connection broke after it was sent may have been stored all the same: the
  // service cannot know, logs it as failed and does not retry it.
  const std::size_t failed = settledCount(*service, "error", kInsertFailed);
  std::size_t maybeStored = 0;
  std::set<std::string> reasons;
  for (const std::string& line : service->Messages("error", kInsertFailed)) {
    reasons.insert(line);
    if (line.find("Lost connection to server during query") != std::string::npos) ++maybeStored;
  }
  const std::vector<TraceData> streamRows = serverRows(server, across);
  const std::size_t stored = streamRows.size();
  std::set<std::int64_t> timestamps;
  for (const TraceData& row : streamRows) timestamps.insert(row.Timestamp);
  EXPECT_EQ(timestamps.size(), stored) << "a datagram stored twice";
  EXPECT_GE(stored + failed, sent.load()) << "lost without a line: " << stored << " stored, "
                                          << failed << " failed, " << sent << " sent";
  EXPECT_LE(stored + failed - maybeStored, sent.load())
      << "stored and failed: " << ::testing::PrintToString(reasons);
  EXPECT_GT(failed, 0u) << "no insert met the stopped server";
  EXPECT_GT(stored, 0u);
  EXPECT_THAT(service->Messages("error", kCallerInsertFailed), SizeIs(failed));
  EXPECT_EQ(service->Messages("error", "").size(), 2 * failed) << "only the insert failures";
}

TEST(DatabaseFaultE2e, InsertsBeyondTheConnectionLimitFailWithTheirLinesAndLaterOnesAreStored) {
  ThrowawayServer server({"--max-connections=5"});
  ServiceOptions options;
  options.level = "info";
  options.sections = "store:\n  connections: 64\n";  // more inserts at once than the server takes
  auto service = ServiceHarness::Start(server.database(), options);
  ASSERT_NE(service, nullptr);
  // One connection of the test's own for the whole test: a new one could be refused too.
  auto root = testing::SqlConnection::ConnectRoot(server.database());
  ASSERT_NE(root, nullptr);
  ASSERT_FALSE(root->Execute("USE nimbrel_test"));
  const auto rows = [&](std::uint32_t task) { return root->TraceRows(task).size(); };

  // With the table locked, the inserts that get a connection wait on the lock and keep it, so
  // the server's five connections (this one and the harness's among them) run out.
  ASSERT_FALSE(root->Execute("LOCK TABLES trace_data WRITE"));
  constexpr std::size_t kBurst = 40;
  const std::uint32_t burst = sendHttp2(*service, kBurst);
  ASSERT_TRUE(service->WaitForLog("error", kInsertFailed));
  const std::size_t refused = settledCount(*service, "error", kInsertFailed);
  // The server lets a few more in than its limit says; most of the burst it refuses.
  EXPECT_GE(refused, kBurst / 2);
  EXPECT_THAT(service->Messages("error", kInsertFailed), Each(HasSubstr("Too many connections")));
  ASSERT_FALSE(root->Execute("UNLOCK TABLES"));
  // The waiting inserts go through; the refused ones are lost, each with its line.
  EXPECT_TRUE(waitUntil([&] { return rows(burst) == kBurst - refused; }))
      << rows(burst) << " stored, " << refused << " refused";
  EXPECT_GT(rows(burst), 0u);

  // Many inserts at once without the lock (paced a little, so that the kernel keeps every
  // datagram): each is stored or refused with its line.
  constexpr std::size_t kFlood = 300;
  const std::uint64_t dropsBefore = udpReceiveErrors();
  const std::uint32_t flood = sendHttp2(*service, kFlood, 1ms);
  EXPECT_TRUE(waitUntil([&] {
    return rows(flood) + service->Messages("error", kInsertFailed).size() - refused == kFlood;
  })) << rows(flood)
      << " stored; the kernel dropped " << udpReceiveErrors() - dropsBefore
      << " UDP datagrams meanwhile (on the whole machine)";
  expectServing(*service, rows);
  const std::size_t failed = service->Messages("error", kInsertFailed).size();
  EXPECT_EQ(rows(flood) + failed - refused, kFlood);
  EXPECT_THAT(service->Messages("error", kInsertFailed), Each(HasSubstr("Too many connections")));
  EXPECT_THAT(service->Messages("error", kCallerInsertFailed), SizeIs(failed));
}

// ---------------------------------------------------------------------------------------------
// The dissector

class DissectorFaultE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::DatabaseOrSkip();
    if (!db_) GTEST_SKIP() << "no test database configured";
    std::filesystem::create_directories(bin_ / "bin");
  }

  // The service with bin/ first on its PATH.
  std::unique_ptr<ServiceHarness> start(const std::string& path, const std::string& sections = "") {
    ServiceOptions options;
    options.environment = {path};
    options.sections = sections;
    return ServiceHarness::Start(*db_, options);
  }
  std::function<std::size_t(std::uint32_t)> rows(ServiceHarness& service) {
    return [&service](std::uint32_t task) { return service.Rows(task).size(); };
  }

  std::optional<testing::TestDatabase> db_;
  testing::TempDir bin_;
};

struct BrokenDissector {
  const char* name;
  const char* script;  // null: no tshark on the PATH at all
  const char* reason;  // what the failure line says after "Failed to exec tshark: "
};

void PrintTo(const BrokenDissector& broken, std::ostream* out) { *out << broken.name; }

class BrokenDissectorE2e : public DissectorFaultE2e,
                           public ::testing::WithParamInterface<BrokenDissector> {};

TEST_P(BrokenDissectorE2e, EveryRunFailsWithItsLineAndEveryRowIsStored) {
  const BrokenDissector& broken = GetParam();
  std::string path = "PATH=" + (bin_ / "bin");  // nothing else: no tshark anywhere
  if (broken.script != nullptr) {
    writeScript(bin_ / "bin/tshark", broken.script);
    path = pathWith(bin_ / "bin");
  }
  auto service = start(path);
  ASSERT_NE(service, nullptr);

  constexpr std::size_t kEach = 3;
  const DissectedTasks sent = sendNgapAndPfcp(*service, kEach);
  const std::uint32_t ngap = sent.ngap, pfcp = sent.pfcp;
  testing::TmpCaptures captures(sent.timestamps);
  EXPECT_THAT(service->WaitForRows(ngap, kEach), SizeIs(kEach));
  EXPECT_THAT(service->WaitForRows(pfcp, kEach), SizeIs(kEach));
  // Two runs for each datagram, one per decode pass; only the failure is logged.
  ASSERT_TRUE(service->WaitForLog("error", "Failed to exec tshark:", 4 * kEach));
  EXPECT_THAT(service->Messages("error", ""), SizeIs(4 * kEach));
  EXPECT_THAT(service->Messages("error", ""), Each(HasSubstr(broken.reason)));
  EXPECT_THAT(service->Messages("debug", "combined out:"), IsEmpty());
  expectServing(*service, rows(*service));
}

INSTANTIATE_TEST_SUITE_P(
    Dissectors, BrokenDissectorE2e,
    ::testing::Values(BrokenDissector{"Missing", nullptr, "executable file not found in $PATH"},
                      BrokenDissector{"Failing", "#!/bin/sh\necho 'tshark: broken' >&2\nexit 1\n",
                                      "exit status 1"},
                      BrokenDissector{"Killed", "#!/bin/sh\nkill -9 $$\n", "signal: killed"},
                      BrokenDissector{"NotExecutable",
                                      "\x7f"
                                      "ELF garbage\n",
                                      "exec format error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DissectorFaultE2e, SlowRunsKeepToTheLimitWhileHttp2IsStoredMeanwhile) {
  // Counts the runs under way under a lock and notes the count at each start.
  const std::string state = bin_.path();
  writeScript(bin_ / "bin/tshark", fmt::format(R"(#!/bin/sh
exec 9>>"{0}/lock"
flock 9; n=$(($(cat "{0}/running" 2>/dev/null || echo 0) + 1)); echo $n >"{0}/running"
echo $n >>"{0}/starts"; flock -u 9
sleep 0.5
flock 9; echo $(($(cat "{0}/running") - 1)) >"{0}/running"; flock -u 9
echo '<pdml/>'
)",
                                               state));
  auto service = start(pathWith(bin_ / "bin"));
  ASSERT_NE(service, nullptr);

  constexpr std::size_t kNgap = 12;  // 24 runs of half a second
  const std::uint32_t ngap = randomTaskId();
  std::vector<std::int64_t> timestamps;
  for (std::size_t i = 0; i < kNgap; ++i) {
    timestamps.push_back(uniqueTime());
    service->Send(traceDatagram(ngap, 1, timestamps.back(), buildSample(Sample::kNgap)));
  }
  testing::TmpCaptures captures(timestamps);
  // HTTP/2 needs no dissector: its rows come while the NGAP runs still queue.
  const std::uint32_t http2 = sendHttp2(*service, 5);
  EXPECT_THAT(service->WaitForRows(http2, 5), SizeIs(5));
  EXPECT_LT(service->Rows(ngap).size(), kNgap) << "HTTP/2 waited for the dissector runs";

  EXPECT_THAT(service->WaitForRows(ngap, kNgap), SizeIs(kNgap));
  std::istringstream starts(testing::ReadText(bin_ / "starts"));
  std::vector<int> overlaps{std::istream_iterator<int>(starts), std::istream_iterator<int>()};
  EXPECT_THAT(overlaps, SizeIs(2 * kNgap));
  const int limit = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(*std::max_element(overlaps.begin(), overlaps.end()), limit);
  EXPECT_THAT(service->Messages("debug", "combined out:"), SizeIs(2 * kNgap));
  expectServing(*service, rows(*service));
}

// A dissector that hangs on some files holds a run slot each; without a time limit as many such
// files as there are slots would stop every later NGAP and PFCP message for good.
TEST_F(DissectorFaultE2e, HangingRunsAreKilledAtTheTimeoutAndLaterNgapRowsStillArrive) {
  const std::size_t slots = std::max(1u, std::thread::hardware_concurrency());
  const std::uint32_t hangs = randomTaskId();
  std::vector<std::int64_t> hanging;
  std::string patterns;
  for (std::size_t i = 0; i < slots; ++i) {
    hanging.push_back(uniqueTime());
    patterns += fmt::format("{}*/ng{}.pcap", patterns.empty() ? "" : "|", hanging.back());
  }
  writeScript(bin_ / "bin/tshark", fmt::format(R"(#!/bin/sh
for a; do case $a in -r*) f=${{a#-r}};; esac; done
case $f in {}) sleep 600;; esac
echo '<pdml/>'
)",
                                               patterns));
  auto service = start(pathWith(bin_ / "bin"), "dissector:\n  timeout: 1\n");
  ASSERT_NE(service, nullptr);

  for (std::int64_t timestamp : hanging) {
    service->Send(traceDatagram(hangs, 1, timestamp, buildSample(Sample::kNgap)));
  }
  constexpr std::size_t kLater = 3;
  const std::uint32_t later = randomTaskId();
  std::vector<std::int64_t> timestamps = hanging;
  for (std::size_t i = 0; i < kLater; ++i) {
    timestamps.push_back(uniqueTime());
    service->Send(traceDatagram(later, 1, timestamps.back(), buildSample(Sample::kNgap)));
  }
  testing::TmpCaptures captures(timestamps);
  EXPECT_THAT(service->WaitForRows(later, kLater), SizeIs(kLater));
  // A run that timed out is a failed run: the record is stored all the same.
  EXPECT_THAT(service->WaitForRows(hangs, slots), SizeIs(slots));
  ASSERT_TRUE(service->WaitForLog("error", "Failed to exec tshark:", 2 * slots));
  EXPECT_THAT(service->Messages("error", ""),
              Each(::testing::Eq("Failed to exec tshark: timed out after 1 s")));
  EXPECT_THAT(service->Messages("debug", "combined out:"), SizeIs(2 * kLater));
  expectServing(*service, rows(*service));
}

// ---------------------------------------------------------------------------------------------
// Files: /tmp, the log folder, the log lock

// Runs the service in a mount namespace of its own in which the folder that script names (by a
// shell expression) is made read-only; the service's own folder stays writable.
std::vector<std::string> readOnlyMount(const std::string& folderExpression) {
  return {"/usr/bin/unshare",
          "--mount",
          "--propagation",
          "private",
          "/bin/sh",
          "-c",
          fmt::format("mount --bind \"$PWD\" \"$PWD\" && mount --rbind {0} {0} && "
                      "mount -o remount,bind,ro {0} && exec \"$@\"",
                      folderExpression),
          "read-only-mount"};
}

// The records need nothing from the capture files: with /tmp read-only every NGAP and PFCP record
// is stored, and each failed write is logged once, as "Failed to tshark:" and nothing more.
TEST_F(DissectorFaultE2e, ReadOnlyTmpStoresNgapAndPfcpAndLogsEachFailedWrite) {
  ServiceOptions options;
  options.wrapper = readOnlyMount("/tmp");
  auto service = ServiceHarness::Start(*db_, options);
  ASSERT_NE(service, nullptr);

  constexpr std::size_t kEach = 3;
  const DissectedTasks sent = sendNgapAndPfcp(*service, kEach);
  const std::uint32_t ngap = sent.ngap, pfcp = sent.pfcp;
  testing::TmpCaptures captures(sent.timestamps);
  const std::uint32_t http2 = sendHttp2(*service, kEach);

  EXPECT_THAT(service->WaitForRows(ngap, kEach), SizeIs(kEach));
  EXPECT_THAT(service->WaitForRows(pfcp, kEach), SizeIs(kEach));
  EXPECT_THAT(service->WaitForRows(http2, kEach), SizeIs(kEach));
  // Both passes of each NGAP and PFCP message fail to write their file.
  ASSERT_TRUE(service->WaitForLog("error", "Failed to tshark:", 4 * kEach));
  const auto writeFailures = service->Messages("error", "Failed to tshark:");
  EXPECT_THAT(writeFailures, SizeIs(4 * kEach));
  EXPECT_THAT(writeFailures, Each(HasSubstr("read-only file system")));
  EXPECT_THAT(service->Messages("error", ""), SizeIs(4 * kEach)) << "no other error line";
  EXPECT_THAT(service->Messages("debug", "combined out:"), IsEmpty()) << "no dissector run";
  for (std::int64_t timestamp : sent.timestamps) {
    EXPECT_FALSE(std::filesystem::exists(testing::ngapFile(timestamp)));
    EXPECT_FALSE(std::filesystem::exists(testing::pfcpFile(timestamp)));
  }
  expectServing(*service, rows(*service));
}

struct LogFolderFault {
  const char* name;
  bool readOnly;  // else the folder is missing
};

void PrintTo(const LogFolderFault& fault, std::ostream* out) { *out << fault.name; }

class LogFolderFaultE2e : public DissectorFaultE2e,
                          public ::testing::WithParamInterface<LogFolderFault> {};

TEST_P(LogFolderFaultE2e, EveryLineIsLostButEveryRowIsStored) {
  testing::TempDir logs;
  ServiceOptions options;
  if (GetParam().readOnly) {
    options.logFile = logs / "nimbrel.log";
    options.wrapper = readOnlyMount(testing::shellQuote(logs.path()));
  } else {
    options.logFile = logs / "missing/nimbrel.log";
  }
  auto service = ServiceHarness::Start(*db_, options);
  ASSERT_NE(service, nullptr);
  const std::int64_t timestamp = uniqueTime();
  testing::TmpCaptures captures({timestamp});
  const std::uint32_t pfcp = randomTaskId();
  service->Send(traceDatagram(pfcp, 4, timestamp, buildSample(Sample::kPfcp)));
  EXPECT_THAT(service->WaitForRows(pfcp, 1), SizeIs(1));
  expectServing(*service, rows(*service));

  EXPECT_THAT(service->Stdout(), HasSubstr("logFile=" + options.logFile + ", period=24"));
  EXPECT_EQ(service->Stderr(), "") << "a line that cannot be written is not reported";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path())) {
    left.push_back(entry.path().string());
  }
  EXPECT_THAT(left, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Folders, LogFolderFaultE2e,
                         ::testing::Values(LogFolderFault{"Missing", false},
                                           LogFolderFault{"ReadOnly", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DissectorFaultE2e, LeftoverLockAtTheFirstSwitchIsReportedOnceAndLinesStillGoToTheFile) {
  testing::TempDir logs;
  const std::string file = logs / "nimbrel.log";
  // The service's first line switches to the day's file; its lock is already there.
  auto writer = log::getWriter(file, 24);
  ASSERT_TRUE(writer);
  const std::string day = (*writer)->NameFor(std::chrono::system_clock::now());
  std::ofstream(day + "_lock").close();

  ServiceOptions options;
  options.logFile = file;
  auto service = ServiceHarness::Start(*db_, options);
  ASSERT_NE(service, nullptr);
  expectServing(*service, rows(*service));

  EXPECT_EQ(service->Stderr(), "failed to rotate: open " + day + "_lock: file exists\n");
  const std::string text = testing::ReadText(day);
  EXPECT_THAT(text, HasSubstr("ZELM nimbrel startup"));
  EXPECT_THAT(text, HasSubstr("HTTP "));
  EXPECT_TRUE(std::filesystem::exists(day + "_lock")) << "another's lock is left alone";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)))
      << "a failed switch makes no link";
}

}  // namespace
}  // namespace nimbrel
