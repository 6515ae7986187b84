#include "lib/decode/dissect/resident_dissector.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "lib/decode/dissect/pcap_writer.h"
#include "test/lib/decode/dissect/ngap_packet.h"
#include "test/support/captured_log.h"
#include "test/support/test_env.h"
#include "tools/tracegen/capture_reader.h"
#include "tools/tracegen/packets.h"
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

// The packets of a capture file that carry NGAP (an SCTP DATA chunk of payload protocol 60,
// wherever it stands among the chunks) or PFCP (UDP port 8805), in capture order.
bool carriesNgap(const Bytes& packet) {
  if (packet.size() < 20 || packet[9] != tracegen::kProtocolSctp) return false;
  std::size_t chunk = static_cast<std::size_t>(packet[0] & 0x0f) * 4 + 12;
  while (chunk + 16 <= packet.size()) {
    const std::size_t length = static_cast<std::size_t>(packet[chunk + 2]) << 8 | packet[chunk + 3];
    if (packet[chunk] == 0 && packet[chunk + 15] == 60 && packet[chunk + 14] == 0) return true;
    if (length < 4) return false;
    chunk += (length + 3) / 4 * 4;
  }
  return false;
}

bool carriesPfcp(const Bytes& packet) {
  if (packet.size() < 28 || packet[9] != tracegen::kProtocolUdp) return false;
  const std::size_t udp = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  const auto port = [&](std::size_t at) { return packet[udp + at] << 8 | packet[udp + at + 1]; };
  return port(0) == 8805 || port(2) == 8805;
}

void appendCaptureMessages(const fs::path& capture, std::vector<Message>& messages) {
  const Checked<std::unique_ptr<tracegen::CaptureReader>> reader =
      tracegen::CaptureReader::Open(capture);
  ASSERT_TRUE(reader) << capture;
  Bytes packet;
  for (int number = 1; (*reader)->Next(packet); ++number) {
    const std::string name = capture.filename().string() + " #" + std::to_string(number);
    if (carriesNgap(packet)) messages.push_back({name, "ngap", packet});
    if (carriesPfcp(packet)) messages.push_back({name, "pfcp", packet});
  }
  ASSERT_FALSE((*reader)->error()) << capture;
}

// NGAP UplinkNASTransport (AMF and RAN UE NGAP IDs 1) carrying nas, aligned PER.
Bytes uplinkNasTransport(const Bytes& nas) {
  Bytes ies = {0x00,
               0x0a,
               0x00,
               0x02,
               0x00,
               0x01,  // AMF-UE-NGAP-ID 1
               0x00,
               0x55,
               0x00,
               0x02,
               0x00,
               0x01,  // RAN-UE-NGAP-ID 1
               0x00,
               0x26,
               0x00,
               static_cast<std::uint8_t>(nas.size() + 1),
               static_cast<std::uint8_t>(nas.size())};  // NAS-PDU
  ies.insert(ies.end(), nas.begin(), nas.end());
  Bytes value = {0x00, 0x00, 0x03};  // three IEs
  value.insert(value.end(), ies.begin(), ies.end());
  Bytes message = {0x00, 0x2e, 0x40, static_cast<std::uint8_t>(value.size())};
  message.insert(message.end(), value.begin(), value.end());
  return message;
}

// A plain 5GSM PDU session establishment request whose DS-TT Ethernet port MAC address is mac.
Bytes pduSessionRequestWithMac(const Bytes& mac) {
  Bytes nas = {0x2e, 0x05, 0x01, 0xc1, 0xff, 0xff, 0x6e, 0x06};
  nas.insert(nas.end(), mac.begin(), mac.end());
  return testing::NgapOverSctp(uplinkNasTransport(nas));
}

// A PFCP Heartbeat Request with a Recovery Time Stamp and a vendor-specific IE (type 32769) of
// enterprise.
Bytes pfcpWithEnterprise(std::uint16_t enterprise) {
  const Bytes message = {0x20,
                         0x01,
                         0x00,
                         0x16,
                         0x00,
                         0x00,
                         0x01,
                         0x00,  // header, sequence 1
                         0x00,
                         0x60,
                         0x00,
                         0x04,
                         0x12,
                         0x34,
                         0x56,
                         0x78,  // Recovery Time Stamp
                         0x80,
                         0x01,
                         0x00,
                         0x06,  // vendor-specific IE
                         static_cast<std::uint8_t>(enterprise >> 8),
                         static_cast<std::uint8_t>(enterprise),
                         0xde,
                         0xad,
                         0xbe,
                         0xef};
  return tracegen::udpPacket({{10, 0, 0, 1}, {10, 0, 0, 2}, 8805, 8805}, message);
}

// Messages whose documents show names from the system's data files, and the name each shows:
// the dissector's own copies of those files must keep them.
struct NamedMessage {
  Message message;
  std::string shown;
};

std::vector<NamedMessage> dataFileMessages() {
  return {
      {{"MAC address of a 36-bit block", "ngap",
        pduSessionRequestWithMac({0x00, 0x1b, 0xc5, 0x00, 0x10, 0x05})},
       "OpenRBco_05 (00:1b:c5:00:10:05)"},
      {{"group MAC address", "ngap",
        pduSessionRequestWithMac({0x01, 0x1b, 0xc5, 0x00, 0x10, 0x05})},
       "IEEERegi_00:10:05 (01:1b:c5:00:10:05)"},
      {{"MAC address of a 24-bit block", "ngap",
        pduSessionRequestWithMac({0x00, 0x00, 0x0c, 0x12, 0x34, 0x56})},
       "Cisco_12:34:56 (00:00:0c:12:34:56)"},
      {{"PFCP enterprise 9", "pfcp", pfcpWithEnterprise(9)}, "Enterprise ID: ciscoSystems (9)"},
      {{"PFCP enterprise 10415", "pfcp", pfcpWithEnterprise(10415)}, "Enterprise ID: 3GPP (10415)"},
  };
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
  for (const NamedMessage& named : dataFileMessages()) messages.push_back(named.message);
  // Requests and their responses one after the other, in capture order: a dissector that kept
  // state from one message to the next would link them, which a run per capture file never does.
  std::vector<fs::path> captures;
  for (const auto& entry : fs::directory_iterator(testing::SourceDir() + "/test/data/pfcp")) {
    if (entry.path().extension() == ".pcap") captures.push_back(entry.path());
  }
  std::sort(captures.begin(), captures.end());
  captures.push_back(testing::SourceDir() + "/test/data/5gc/free5gc-registration.pcap");
  for (const fs::path& capture : captures) appendCaptureMessages(capture, messages);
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

// tshark shows these names from the full data files; the guard that the differential test above
// compares documents that hold them.
TEST(ResidentDissectorTest, ShowsTheNamesOfTheSystemsDataFiles) {
  ResidentDissectors dissectors(helperPath(), 1, std::chrono::milliseconds::zero());
  for (const NamedMessage& named : dataFileMessages()) {
    SCOPED_TRACE(named.message.name);
    const Checked<std::string> document =
        dissectors.Document(named.message.filter, 1, named.message.packet);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_THAT(*document, HasSubstr(named.shown));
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

// The living children of this process (any of its threads) that run the dissector program.
std::vector<pid_t> dissectorProcesses() {
  std::vector<pid_t> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream comm(fmt::format("/proc/{}/comm", pid));
      std::string name;
      if (std::getline(comm, name) && std::string(kResidentDissectorProgram).starts_with(name)) {
        found.push_back(pid);
      }
    }
  }
  return found;
}

// The real, effective, saved and file system user ids of a process.
std::string userIds(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Uid:")) return line.substr(4);
  }
  return "?";
}

// The data folders of process pid in the temporary folder.
std::vector<fs::path> dataFolders(pid_t pid) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::vector<fs::path> found;
  for (const auto& entry :
       fs::directory_iterator(tmpdir != nullptr && *tmpdir == '/' ? tmpdir : "/tmp")) {
    if (entry.path().filename().string().starts_with(
            fmt::format("nimbrel-dissector-data.{}.", pid))) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* saved = std::getenv(name)) saved_ = saved;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Started by root, the dissector becomes the configured user (nobody by default) for good before
// it parses anything, and refuses to stay root; its data folder lives as long as it does.
TEST(ResidentDissectorTest, StartedByRootItRunsAsTheConfiguredUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // getpwnam's answer lives until its next call.
  const passwd* nobody = getpwnam("nobody");
  const std::string nobodyId = std::to_string(nobody != nullptr ? nobody->pw_uid : 65534);
  const passwd* daemon = getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  const std::string daemonId = std::to_string(daemon->pw_uid);
  struct Case {
    const char* user;  // NIMBREL_DISSECTOR_USER, or unset
    std::string ids;   // the process's user ids, or empty when it must not start
  };
  const Case cases[] = {
      {nullptr, nobodyId},
      {"daemon", daemonId},
      {"root", ""},
      {"no-such-user-of-nimbrel", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user != nullptr ? c.user : "(unset)");
    ScopedVariable user("NIMBREL_DISSECTOR_USER", c.user);
    pid_t pid = -1;
    {
      ResidentDissectors dissectors(helperPath(), 1, std::chrono::milliseconds::zero());
      const Checked<std::string> document =
          dissectors.Document("ngap", 1, testing::NgapOverSctp(testing::kNgSetupFailure));
      if (c.ids.empty()) {
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().message(), "exit status 2");
        continue;
      }
      ASSERT_TRUE(document) << document.error().message();
      EXPECT_THAT(*document, HasSubstr("<proto name=\"ngap\""));
      const std::vector<pid_t> processes = dissectorProcesses();
      ASSERT_EQ(processes.size(), 1u);
      pid = processes[0];
      const std::string& id = c.ids;
      EXPECT_EQ(userIds(pid), "\t" + id + "\t" + id + "\t" + id + "\t" + id);
      EXPECT_EQ(dataFolders(pid).size(), 1u);
    }
    EXPECT_THAT(dataFolders(pid), IsEmpty());
  }
}

// A stand-in first on the search path, found by the program's name as the service looks it up.
class StandIn {
 public:
  StandIn() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    fs::copy_file(testing::BinaryDir() + "/test/lib/decode/dissect/resident_dissector_stand_in",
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
