#include "lib/decode/dissect/resident_dissector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "lib/decode/dissect/pcap_writer.h"
#include "test/lib/decode/dissect/ngap_packet.h"
#include "test/support/captured_log.h"
#include "test/support/test_env.h"
#include "tools/tracegen/capture_reader.h"
#include "tools/tracegen/samples.h"

namespace nimbrel::decode {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kCombinedOut[] = "debug|combined out: ";
constexpr char kFailedRun[] = "error|Failed to exec tshark: resident dissector: ";

// The debug lines' documents, in the order logged.
std::vector<std::string> combinedOutputs(const testing::CapturedLog& log) {
  std::vector<std::string> documents;
  for (const std::string& message : log.Messages()) {
    if (!message.starts_with(kCombinedOut)) continue;
    documents.push_back(message.substr(sizeof kCombinedOut - 1));
  }
  return documents;
}

// The run's own attributes, the capture file's name and the time of the run, blanked.
std::string withoutRunAttributes(const std::string& document) {
  static const std::regex attributes(R"(( time| capture_file)="[^"]*")");
  return std::regex_replace(document, attributes, "$1=\"\"");
}

// What tshark prints on its standard output for a one-packet capture file of packet.
std::string tsharkPdml(const Bytes& packet, std::int64_t timestamp, const std::string& filter) {
  testing::TempDir dir;
  const std::string path = dir / "packet.pcap";
  EXPECT_FALSE(WriteEmptyPcap(path, timestamp, packet.size(), packet));
  const std::string command = "tshark -r" + path + " -Y" + filter + " -T pdml 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  std::string text;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
    text.append(chunk, got);
  EXPECT_EQ(pclose(out), 0) << command;
  return text;
}

std::string helperPath() {
  return testing::BinaryDir() + "/lib/decode/dissect/helper/" + kResidentDissectorProgram;
}

struct Message {
  std::string name;
  std::string filter;  // "ngap" or "pfcp"
  Bytes packet;        // the whole IPv4 packet
};

// The flow's two passes: the whole carried packet, then the message alone (behind SCTP's DATA
// chunk header for NGAP, behind the UDP header for PFCP).
Bytes secondPass(const Message& message) {
  const std::size_t offset = message.filter == "ngap" ? 48 : 28;
  if (message.packet.size() < offset) return {};
  return Bytes(message.packet.begin() + static_cast<std::ptrdiff_t>(offset), message.packet.end());
}

std::vector<Message> differentialMessages() {
  using tracegen::Sample;
  std::vector<Message> messages = {
      {"sample ngap", "ngap", tracegen::buildSample(Sample::kNgap)},
      {"sample pfcp", "pfcp", tracegen::buildSample(Sample::kPfcp)},
      {"NGSetupFailure", "ngap", testing::NgapOverSctp(testing::kNgSetupFailure)},
      {"empty NGAP message", "ngap", testing::NgapOverSctp({})},
  };
  // NGSetupRequest cut short at several points: the dissector's report of a malformed message
  // must come out the same too.
  const Bytes request = tracegen::ngSetupRequest();
  for (std::size_t length : {request.size(), request.size() / 2, std::size_t{3}}) {
    messages.push_back(
        {"NGSetupRequest cut to " + std::to_string(length), "ngap",
         testing::NgapOverSctp(
             Bytes(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(length)))});
  }
  // Requests and their responses one after the other: a dissector that kept state from one
  // message to the next would link them, which a run per capture file never does.
  std::vector<fs::path> captures;
  for (const auto& entry : fs::directory_iterator(testing::SourceDir() + "/test/data/pfcp")) {
    if (entry.path().extension() == ".pcap") captures.push_back(entry.path());
  }
  std::sort(captures.begin(), captures.end());
  for (const fs::path& capture : captures) {
    const Checked<std::unique_ptr<tracegen::CaptureReader>> reader =
        tracegen::CaptureReader::Open(capture);
    EXPECT_TRUE(reader) << capture;
    if (!reader) continue;
    Bytes packet;
    while ((*reader)->Next(packet)) messages.push_back({capture.filename(), "pfcp", packet});
  }
  return messages;
}

// The resident dissector's document for each pass is the one tshark prints for that pass's
// capture file, but for the run's own attributes. One process answers every message in turn.
TEST(ResidentDissectorTest, PrintsWhatTsharkPrintsForEachPass) {
  testing::CapturedLog log;
  ResidentDissectors dissectors(helperPath(), 1, std::chrono::milliseconds::zero());
  const std::int64_t timestamp = 1'700'000'000;
  for (const Message& message : differentialMessages()) {
    for (const Bytes& packet : {message.packet, secondPass(message)}) {
      SCOPED_TRACE(message.name + (packet == message.packet ? ", whole packet" : ", message"));
      log.Clear();
      dissectors.Dissect(message.filter, timestamp, packet);
      const std::vector<std::string> documents = combinedOutputs(log);
      ASSERT_EQ(documents.size(), 1u) << ::testing::PrintToString(log.Messages());
      EXPECT_EQ(withoutRunAttributes(documents[0]),
                withoutRunAttributes(tsharkPdml(packet, timestamp, message.filter)));
    }
  }
}

TEST(ResidentDissectorTest, WholeNgapPacketShowsTheMessage) {
  testing::CapturedLog log;
  ResidentDissectors dissectors(helperPath(), 1, std::chrono::milliseconds::zero());
  EXPECT_EQ(residentNgapDataHandle(dissectors, 5, testing::NgapOverSctp(testing::kNgSetupFailure)),
            0);
  const std::vector<std::string> documents = combinedOutputs(log);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_THAT(documents[0], HasSubstr("<proto name=\"ngap\""));
  EXPECT_THAT(documents[0], HasSubstr("capture_file=\"\""));
}

// A stand-in first on the search path, found by the program's name as the service looks it up.
class StandIn {
 public:
  StandIn() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    fs::copy_file(testing::BinaryDir() + "/test/nimbrel/decode/resident_dissector_stand_in",
                  dir_ / kResidentDissectorProgram);
    setenv("PATH", (dir_.path() + ":" + saved_).c_str(), 1);
  }
  ~StandIn() { setenv("PATH", saved_.c_str(), 1); }

 private:
  testing::TempDir dir_;
  std::string saved_;
};

std::string standInDocument(const std::string& filter, const std::string& packet) {
  return "<pdml>" + filter + ":" + packet + "</pdml>";
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A packet that makes the dissector crash, hang or exit costs that run alone: it is logged as a
// failed run with the reason, its status stays 0, and the next packet is answered.
TEST(ResidentDissectorTest, AFailingProcessIsReplacedAndTheNextPacketAnswered) {
  struct Case {
    std::uint8_t trigger;
    std::string reason;
  };
  const Case cases[] = {
      {0xCC, "signal: segmentation fault"},
      {0xEE, "no answer within 300ms"},
      {0xEC, "exit status 3"},
  };
  StandIn standIn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::CapturedLog log;
    ResidentDissectors dissectors(kResidentDissectorProgram, 1, std::chrono::milliseconds(300));
    EXPECT_EQ(residentNgapDataHandle(dissectors, 1, bytesOf("before")), 0);
    EXPECT_EQ(residentNgapDataHandle(dissectors, 2, Bytes{c.trigger, 1, 2}), 0);
    EXPECT_EQ(residentPfcpDataHandle(dissectors, 3, bytesOf("after")), 0);
    EXPECT_THAT(log.Messages(), ElementsAre(kCombinedOut + standInDocument("ngap", "before"),
                                            std::string(kFailedRun) + c.reason,
                                            kCombinedOut + standInDocument("pfcp", "after")));
  }
}

TEST(ResidentDissectorTest, AMissingProgramIsAFailedRun) {
  testing::TempDir empty;
  const std::string saved = std::getenv("PATH");
  setenv("PATH", empty.path().c_str(), 1);
  testing::CapturedLog log;
  {
    ResidentDissectors dissectors(kResidentDissectorProgram, 1, std::chrono::milliseconds::zero());
    EXPECT_EQ(residentNgapDataHandle(dissectors, 1, Bytes{1}), 0);
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_THAT(log.Messages(),
              ElementsAre(std::string(kFailedRun) +
                          "exec: \"nimbrel-dissector\": executable file not found in $PATH"));
}

// Above debug the document would be thrown away, so no process is even started: a missing
// program goes unnoticed.
TEST(ResidentDissectorTest, RunsNothingWhenDebugLinesAreNotWritten) {
  testing::TempDir empty;
  const std::string saved = std::getenv("PATH");
  setenv("PATH", empty.path().c_str(), 1);
  testing::CapturedLog log(log::kInfo);
  {
    ResidentDissectors dissectors(kResidentDissectorProgram, 1, std::chrono::milliseconds::zero());
    EXPECT_EQ(residentNgapDataHandle(dissectors, 1, Bytes{1}), 0);
    EXPECT_EQ(residentPfcpDataHandle(dissectors, 1, Bytes{1}), 0);
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_THAT(log.Messages(), IsEmpty());
}

// Workers share the processes; each gets the answer to its own packet.
TEST(ResidentDissectorTest, ConcurrentPacketsGetTheirOwnAnswers) {
  StandIn standIn;
  testing::CapturedLog log;
  constexpr int kThreads = 6;
  constexpr int kPerThread = 20;
  {
    ResidentDissectors dissectors(kResidentDissectorProgram, 2, std::chrono::milliseconds::zero());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          residentPfcpDataHandle(dissectors, i, bytesOf(fmt::format("{}-{}", t, i)));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::string> documents = combinedOutputs(log);
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      expected.push_back(standInDocument("pfcp", fmt::format("{}-{}", t, i)));
    }
  }
  std::sort(documents.begin(), documents.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(documents, expected);
}

}  // namespace
}  // namespace nimbrel::decode
