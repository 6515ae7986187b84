#include "lib/decode/dissect/dissector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/decode/decode_counts.h"
#include "test/lib/decode/dissect/isolated_child.h"
#include "test/lib/decode/dissect/ngap_packet.h"
#include "test/support/captured_log.h"
#include "test/support/test_env.h"
#include "test/support/wait_until.h"

namespace nimbrel::decode {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Capture files are fixed to /tmp; tests keep clear of each other and of a running service with
// timestamps no real message carries, unique per process, and remove their files afterwards.
class CaptureFiles {
 public:
  ~CaptureFiles() {
    for (const std::string& path : used_) fs::remove(path);
  }
  std::int64_t Next() {
    static std::atomic<int> counter{0};
    std::int64_t timestamp =
        std::int64_t{7'000'000'000'000'000} + std::int64_t{getpid()} * 100'000 + counter++;
    used_.push_back(fmt::format("/tmp/ng{}.pcap", timestamp));
    used_.push_back(fmt::format("/tmp/pf{}.pcap", timestamp));
    used_.push_back(fmt::format("/tmp/pf{}.pcap", -timestamp));
    return timestamp;
  }

 private:
  std::vector<std::string> used_;
};

// A stand-in for tshark: a shell script first on PATH, for the outcomes real tshark never gives.
class FakeTshark {
 public:
  FakeTshark() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", dir_.path().c_str(), 1);
  }
  ~FakeTshark() { setenv("PATH", saved_.c_str(), 1); }
  void Install(const std::string& body, mode_t mode = 0755) {
    // The script itself finds its tools on the PATH the test started with.
    std::ofstream(dir_ / "tshark") << "#!/bin/sh\nPATH='" << saved_ << "'\n" << body << "\n";
    chmod((dir_ / "tshark").c_str(), mode);
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  testing::TempDir dir_;
  std::string saved_;
};

constexpr char kCombinedOut[] = "debug|combined out: ";

TEST(DissectorTest, RealTsharkPrintsNgapAsPdml) {
  CaptureFiles files;
  testing::CapturedLog log;
  const std::int64_t timestamp = files.Next();
  const Bytes packet = testing::NgapOverSctp(testing::kNgSetupFailure);
  EXPECT_EQ(ngapDataHandle(timestamp, packet), 0);
  EXPECT_THAT(log.Messages(),
              ElementsAre(AllOf(StartsWith(kCombinedOut), HasSubstr("<proto name=\"ngap\""),
                                HasSubstr("NGSetupFailure"), HasSubstr("</pdml>"))));
  // The capture file stays for later inspection.
  EXPECT_EQ(fs::file_size(fmt::format("/tmp/ng{}.pcap", timestamp)), 56 + packet.size());
}

// The IPv4 packet of a one-record cooked capture: behind the 24-byte file header, the 16-byte
// record header and the 16-byte cooked header.
Bytes ipv4PacketOf(const std::string& capture) {
  const std::string file = testing::ReadText(capture);
  if (file.size() < 56 || file[54] != 0x08 || file[55] != 0x00) return {};
  return Bytes(file.begin() + 56, file.end());
}

class PfcpCaptureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PfcpCaptureTest, RealTsharkPrintsPfcpAsPdml) {
  const Bytes packet =
      ipv4PacketOf(testing::SourceDir() + "/test/data/pfcp/" + GetParam() + ".pcap");
  ASSERT_GT(packet.size(), 28u);
  CaptureFiles files;
  testing::CapturedLog log;
  EXPECT_EQ(pfcpDataHandle(files.Next(), packet), 0);
  EXPECT_THAT(log.Messages(),
              ElementsAre(AllOf(StartsWith(kCombinedOut), HasSubstr("<proto name=\"pfcp\""))));
}

INSTANTIATE_TEST_SUITE_P(Captures, PfcpCaptureTest,
                         ::testing::Values("pfcp_assn_release_req", "pfcp_assn_release_rsp",
                                           "pfcp_assn_setup_req", "pfcp_assn_setup_rsp",
                                           "pfcp_assn_update_req", "pfcp_assn_update_rsp",
                                           "pfcp_node_report_req", "pfcp_node_report_rsp",
                                           "pfcp_session_set_deletion_req",
                                           "pfcp_session_set_deletion_rsp",
                                           "pfcp_version_not_supported_rsp"),
                         [](const auto& info) { return info.param; });

TEST(DissectorTest, RunGetsFourArgumentsEmptyInputAndOneOrderedOutput) {
  FakeTshark fake;
  fake.Install(
      "for a; do echo \"[$a]\"; done\n"
      "readlink /proc/self/fd/0\n"
      "echo \"$NIMBREL_PROBE\"\n"
      "echo out1; echo err1 >&2; echo out2; echo err2 >&2");
  setenv("NIMBREL_PROBE", "inherited", 1);
  CaptureFiles files;
  testing::CapturedLog log;
  const std::int64_t timestamp = files.Next();
  EXPECT_EQ(pfcpDataHandle(-timestamp, Bytes{1, 2, 3}), 0);
  unsetenv("NIMBREL_PROBE");
  EXPECT_THAT(log.Messages(), ElementsAre(fmt::format("debug|combined out: [-r/tmp/pf-{}.pcap]\n"
                                                      "[-Ypfcp]\n[-T]\n[pdml]\n/dev/null\n"
                                                      "inherited\nout1\nerr1\nout2\nerr2\n",
                                                      timestamp)));
}

TEST(DissectorTest, LargeOutputIsLoggedWholeInOneLine) {
  FakeTshark fake;
  fake.Install("head -c 3000000 /dev/zero | tr '\\0' x");
  CaptureFiles files;
  testing::CapturedLog log;
  const std::int64_t timestamp = files.Next();
  EXPECT_EQ(ngapDataHandle(timestamp, {}), 0);  // an empty packet still gets its run
  EXPECT_EQ(fs::file_size(fmt::format("/tmp/ng{}.pcap", timestamp)), 56u);
  EXPECT_THAT(log.Messages(), ElementsAre(kCombinedOut + std::string(3'000'000, 'x')));
}

TEST(DissectorTest, MissingTsharkIsLoggedAndStatusStaysZero) {
  FakeTshark fake;  // its folder holds no tshark
  CaptureFiles files;
  testing::CapturedLog log;
  const std::int64_t timestamp = files.Next();
  EXPECT_EQ(ngapDataHandle(timestamp, Bytes{1, 2}), 0);
  EXPECT_EQ(pfcpDataHandle(timestamp, Bytes{1, 2}), 0);
  const std::string line =
      "error|Failed to exec tshark: exec: \"tshark\": executable file not found in $PATH";
  EXPECT_THAT(log.Messages(), ElementsAre(line, line));
  EXPECT_EQ(fs::file_size(fmt::format("/tmp/ng{}.pcap", timestamp)), 58u);
  EXPECT_EQ(fs::file_size(fmt::format("/tmp/pf{}.pcap", timestamp)), 58u);
}

// The NGAP dissector counts: runs, failures, time-outs.
struct DissectorSnapshot {
  std::uint64_t runs = 0, failures = 0, timeouts = 0;
  bool operator==(const DissectorSnapshot&) const = default;
  DissectorSnapshot operator-(const DissectorSnapshot& o) const {
    return {runs - o.runs, failures - o.failures, timeouts - o.timeouts};
  }
};

void PrintTo(const DissectorSnapshot& s, std::ostream* out) {
  *out << "runs " << s.runs << ", failures " << s.failures << ", time-outs " << s.timeouts;
}

DissectorSnapshot ngapCounts() {
  const DissectorCounts& counts = decodeCounts().ngap;
  return {counts.runs.value(), counts.failures.value(), counts.timeouts.value()};
}

struct FailingRun {
  const char* name;
  const char* script;
  mode_t mode;
  const char* reason;
};

void PrintTo(const FailingRun& run, std::ostream* out) { *out << run.name; }

class FailingRunTest : public ::testing::TestWithParam<FailingRun> {};

// A failed run logs only why it failed; what it printed before is not logged.
TEST_P(FailingRunTest, OnlyTheFailureIsLogged) {
  FakeTshark fake;
  fake.Install(GetParam().script, GetParam().mode);
  CaptureFiles files;
  testing::CapturedLog log;
  const DissectorSnapshot before = ngapCounts();
  EXPECT_EQ(ngapDataHandle(files.Next(), Bytes{1}), 0);
  EXPECT_THAT(log.Messages(),
              ElementsAre(std::string("error|Failed to exec tshark: ") + GetParam().reason));
  // Counted as a run that failed, not as a time-out.
  EXPECT_EQ(ngapCounts() - before, (DissectorSnapshot{1, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailingRunTest,
    ::testing::Values(
        FailingRun{"ExitStatus", "echo 'tshark: bad filter' >&2; echo partial; exit 1", 0755,
                   "exit status 1"},
        FailingRun{"Killed", "echo partial; kill -9 $$", 0755, "signal: killed"},
        FailingRun{"NotExecutable", "echo never", 0644, "exec: \"tshark\": permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DissectorTest, PlantedLinkAtCaptureNameIsReplacedAndTargetKept) {
  FakeTshark fake;
  fake.Install("echo ok");
  testing::TempDir dir;
  std::ofstream(dir / "precious") << "keep me";
  CaptureFiles files;
  const std::int64_t timestamp = files.Next();
  const std::string ngap = fmt::format("/tmp/ng{}.pcap", timestamp);
  const std::string pfcp = fmt::format("/tmp/pf{}.pcap", timestamp);
  fs::create_symlink(dir / "precious", ngap);
  fs::create_symlink(dir / "absent", pfcp);
  testing::CapturedLog log;
  EXPECT_EQ(ngapDataHandle(timestamp, Bytes{1, 2, 3}), 0);
  EXPECT_EQ(pfcpDataHandle(timestamp, Bytes{1, 2, 3}), 0);
  EXPECT_THAT(log.Messages(), ElementsAre("debug|combined out: ok\n", "debug|combined out: ok\n"));
  for (const std::string& path : {ngap, pfcp}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    EXPECT_EQ(fs::file_size(path), 59u) << path;
  }
  EXPECT_EQ(testing::ReadText(dir / "precious"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// /tmp is fixed, so the child mounts an empty read-only /tmp in a namespace of its own. The record
// needs nothing from the capture file: the failure costs the readable form only, for NGAP as for
// PFCP, and is logged once each.
TEST(DissectorTest, UnwritableTmpIsLoggedAndSkipsTheRunWithStatusZero) {
  FakeTshark fake;
  fake.Install("echo ran");
  CaptureFiles files;
  const std::int64_t timestamp = files.Next();
  std::string outcome = testing::RunInChild([&]() -> std::string {
    if (MaybeError error = testing::MountEmptyReadOnly("/tmp")) return error->message();
    testing::CapturedLog log;
    std::string text = fmt::format("ngap {}\n", ngapDataHandle(timestamp, Bytes{1}));
    text += fmt::format("pfcp {}\n", pfcpDataHandle(timestamp, Bytes{1}));
    for (const std::string& message : log.Messages()) text += message + "\n";
    return text;
  });
  EXPECT_EQ(outcome, fmt::format("ngap 0\npfcp 0\n"
                                 "error|Failed to tshark: open /tmp/ng{0}.pcap: read-only file "
                                 "system\n"
                                 "error|Failed to tshark: open /tmp/pf{0}.pcap: read-only file "
                                 "system\n",
                                 timestamp));
}

class AboveDebugTest : public ::testing::TestWithParam<log::LogLevel> {};

// The dissector's output goes to a debug line only: where that line is not written, a message
// costs neither a capture file nor a run, and is decoded all the same.
TEST_P(AboveDebugTest, WritesNoFileAndRunsNothing) {
  FakeTshark fake;
  fake.Install(fmt::format("echo run >> {}", fake / "runs"));
  CaptureFiles files;
  const std::int64_t timestamp = files.Next();
  testing::CapturedLog log(GetParam());
  const DissectorSnapshot before = ngapCounts();
  EXPECT_EQ(ngapDataHandle(timestamp, Bytes{1, 2}), 0);
  EXPECT_EQ(pfcpDataHandle(timestamp, Bytes{1, 2}), 0);
  EXPECT_FALSE(fs::exists(fake / "runs"));
  EXPECT_FALSE(fs::exists(fmt::format("/tmp/ng{}.pcap", timestamp)));
  EXPECT_FALSE(fs::exists(fmt::format("/tmp/pf{}.pcap", timestamp)));
  EXPECT_EQ(ngapCounts() - before, (DissectorSnapshot{}));
  EXPECT_THAT(log.Messages(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Levels, AboveDebugTest,
                         ::testing::Values(log::kInfo, log::kWarn, log::kError, log::kOff),
                         [](const auto& info) { return std::string(log::LevelName(info.param)); });

// At debug and trace every message still gets its file and its run.
TEST(DissectorTest, TraceLevelStillRuns) {
  FakeTshark fake;
  fake.Install("echo ok");
  CaptureFiles files;
  const std::int64_t timestamp = files.Next();
  testing::CapturedLog log(log::kTrace);
  EXPECT_EQ(ngapDataHandle(timestamp, Bytes{1}), 0);
  EXPECT_THAT(log.Messages(), ElementsAre("debug|combined out: ok\n"));
  EXPECT_TRUE(fs::exists(fmt::format("/tmp/ng{}.pcap", timestamp)));
}

// Shell lines that put the capture file path of the run into $f.
constexpr char kCaptureFileOfRun[] = "for a; do case $a in -r*) f=${a#-r};; esac; done\n";

// Messages of one protocol and timestamp share a file name; each run must still read the file
// its own message wrote, not one written over it while the run was going on.
TEST(DissectorTest, RunsOnOneFileNameReadTheirOwnPacket) {
  FakeTshark fake;
  fake.Install(std::string(kCaptureFileOfRun) + "cksum < \"$f\"; sleep 0.3; cksum < \"$f\"");
  CaptureFiles files;
  const std::int64_t timestamp = files.Next();
  testing::CapturedLog log;
  std::vector<std::thread> threads;
  for (std::uint8_t i = 0; i < 4; ++i) {
    threads.emplace_back([=] { pfcpDataHandle(timestamp, Bytes{i, i, i}); });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  const auto messages = log.Messages();
  ASSERT_THAT(messages, SizeIs(4));
  for (const std::string& message : messages) {
    std::istringstream lines(message.substr(std::string(kCombinedOut).size()));
    std::string before, after;
    std::getline(lines, before);
    std::getline(lines, after);
    EXPECT_EQ(before, after) << "file changed under a running dissector";
    seen.insert(before);
  }
  EXPECT_THAT(seen, SizeIs(4));  // each run saw a different packet: its own
}

// A keep time for the capture files of one test; the default hour before and after.
class CaptureFileKeep {
 public:
  explicit CaptureFileKeep(std::chrono::seconds keep) { SetCaptureFileKeep(keep); }
  ~CaptureFileKeep() { SetCaptureFileKeep(std::chrono::hours(1)); }
};

// With a keep time of 0 each file goes once its run has ended: many messages with distinct
// timestamps leave nothing in /tmp, and each run still read its whole file.
TEST(DissectorTest, KeepZeroLeavesNoCaptureFileBehind) {
  FakeTshark fake;
  fake.Install(std::string(kCaptureFileOfRun) + "wc -c < \"$f\"");
  CaptureFiles files;
  std::vector<std::int64_t> timestamps;
  for (int i = 0; i < 20; ++i) timestamps.push_back(files.Next());
  CaptureFileKeep keep(std::chrono::seconds(0));
  const std::size_t keptBefore = KeptCaptureFiles();
  testing::CapturedLog log;
  for (std::int64_t timestamp : timestamps) {
    EXPECT_EQ(ngapDataHandle(timestamp, Bytes{1, 2, 3}), 0);
    EXPECT_EQ(pfcpDataHandle(timestamp, Bytes{1, 2, 3, 4}), 0);
  }
  for (std::int64_t timestamp : timestamps) {
    EXPECT_FALSE(fs::exists(fmt::format("/tmp/ng{}.pcap", timestamp)));
    EXPECT_FALSE(fs::exists(fmt::format("/tmp/pf{}.pcap", timestamp)));
  }
  EXPECT_EQ(KeptCaptureFiles(), keptBefore);
  const auto messages = log.Messages();
  ASSERT_THAT(messages, SizeIs(2 * timestamps.size()));
  for (std::size_t i = 0; i < messages.size(); i += 2) {
    EXPECT_EQ(messages[i], "debug|combined out: 59\n");
    EXPECT_EQ(messages[i + 1], "debug|combined out: 60\n");
  }
}

// Every run records how many runs it sees going on, by a folder entry of its own.
TEST(DissectorTest, ConcurrentRunsNeverExceedTheProcessorCount) {
  const unsigned limit = std::max(1u, std::thread::hardware_concurrency());
  FakeTshark fake;
  fs::create_directory(fake / "running");
  fake.Install(
      fmt::format("mkdir {0}/running/$$\n"
                  "set -- {0}/running/*; echo $# >> {0}/counts\n"
                  "sleep 0.2\n"
                  "rmdir {0}/running/$$\n"
                  "echo ok",
                  fake / ""));
  CaptureFiles files;
  std::vector<std::int64_t> timestamps;
  for (unsigned i = 0; i < 2 * limit + 2; ++i) timestamps.push_back(files.Next());
  testing::CapturedLog log;
  std::vector<std::thread> threads;
  for (std::int64_t timestamp : timestamps) {
    threads.emplace_back([=] {
      ngapDataHandle(timestamp, Bytes{1});
      pfcpDataHandle(timestamp, Bytes{2});
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::istringstream counts(testing::ReadText(fake / "counts"));
  std::vector<unsigned> seen{std::istream_iterator<unsigned>(counts), {}};
  ASSERT_THAT(seen, SizeIs(2 * timestamps.size()));  // every message got its run
  EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), limit);
  EXPECT_THAT(log.Messages(), ::testing::Each(::testing::Eq("debug|combined out: ok\n")));
}

// A time limit for the runs of one test; runs have none before and after.
class RunTimeout {
 public:
  explicit RunTimeout(std::chrono::seconds limit) { SetRunTimeout(limit); }
  ~RunTimeout() { SetRunTimeout(std::chrono::seconds(0)); }
};

// True once the process is gone or only waits to be reaped.
bool Ended(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
}

struct HangingRun {
  const char* name;
  const char* script;  // $f is the capture file; the hanging child's pid goes into $pidfile
};

void PrintTo(const HangingRun& run, std::ostream* out) { *out << run.name; }

class HangingRunTest : public ::testing::TestWithParam<HangingRun> {};

// A run that hangs on one file is killed at the limit, with what it started, and logged as a
// failed run; the runs after it go on as usual.
TEST_P(HangingRunTest, IsKilledAtTheLimitAndLaterRunsGoOn) {
  FakeTshark fake;
  CaptureFiles files;
  const std::int64_t hanging = files.Next();
  const std::int64_t later = files.Next();
  fake.Install(fmt::format("{}pidfile={}\ncase $f in */ng{}.pcap) {};; esac\necho ok",
                           kCaptureFileOfRun, fake / "pid", hanging, GetParam().script));
  RunTimeout limit(std::chrono::seconds(1));
  testing::CapturedLog log;
  const DissectorSnapshot before = ngapCounts();
  EXPECT_EQ(ngapDataHandle(hanging, Bytes{1}), 0);
  EXPECT_EQ(ngapDataHandle(later, Bytes{2}), 0);
  EXPECT_THAT(log.Messages(), ElementsAre("error|Failed to exec tshark: timed out after 1 s",
                                          "debug|combined out: ok\n"));
  // Two runs, one of them failed by its time-out.
  EXPECT_EQ(ngapCounts() - before, (DissectorSnapshot{2, 1, 1}));
  const pid_t child = std::stoi(testing::ReadText(fake / "pid"));
  EXPECT_TRUE(testing::WaitUntil([&] { return Ended(child); })) << "left running: " << child;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HangingRunTest,
    ::testing::Values(
        // its child holds the output open
        HangingRun{"HoldsItsOutput", "echo partial; sleep 600 & echo $! > $pidfile; wait"},
        // output closed, the process goes on: the end of its output is not its end
        HangingRun{"ClosesItsOutput", "exec >&- 2>&-; sleep 600 & echo $! > $pidfile; wait"}),
    [](const auto& info) { return std::string(info.param.name); });

// The service holds database connections, its UDP socket and log files, none of them
// close-on-exec for sure; a dissector run sees only its input and its output.
TEST(DissectorTest, RunGetsNoDescriptorBeyondItsInputAndOutput) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int inheritable = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(inheritable, 0);
  FakeTshark fake;
  fake.Install("exec ls /proc/self/fd");  // ls lists through one descriptor of its own
  CaptureFiles files;
  testing::CapturedLog log;
  EXPECT_EQ(pfcpDataHandle(files.Next(), Bytes{1}), 0);
  close(sockets[0]);
  close(sockets[1]);
  close(inheritable);
  EXPECT_THAT(log.Messages(), ElementsAre("debug|combined out: 0\n1\n2\n3\n"));
}

}  // namespace
}  // namespace nimbrel::decode
