// Real NGAP packets through both decode passes, with the chunks bundled as SCTP peers send them:
// a SACK before the DATA chunk, two DATA chunks, a packet cut short. The NGAP message handed to
// the dissector is compared with where tshark finds it in the original capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/wire/trace_format.h"
#include "nimbrel/flow/flow.h"
#include "test/lib/wire/datagram_builder.h"
#include "test/nimbrel/flow/recording_flow_actions.h"
#include "test/support/captured_log.h"
#include "test/support/child_process.h"
#include "test/support/test_env.h"
#include "tools/tracegen/capture_reader.h"

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string capturePath() { return testing::SourceDir() + "/test/data/5gc/free5gc-ngap.pcap"; }

std::vector<Bytes> capturedPackets() {
  auto reader = tracegen::CaptureReader::Open(capturePath());
  EXPECT_TRUE(reader) << reader.error().message();
  std::vector<Bytes> packets;
  if (!reader) return packets;
  for (Bytes packet; (*reader)->Next(packet);) packets.push_back(packet);
  return packets;
}

// The first NGAP message of each packet as tshark finds it in the capture: its bytes, cut out at
// the offset and size tshark's PDML gives (counted from the frame, which begins with the 16-byte
// cooked header).
std::vector<Bytes> tsharkNgapMessages(const std::vector<Bytes>& packets) {
  constexpr std::size_t kCookedHeader = 16;
  testing::TempDir dir;
  testing::ChildProcess tshark;
  testing::ChildSpec launch;
  launch.argv = {"tshark", "-r", capturePath(), "-T", "pdml"};
  launch.stdoutPath = dir / "pdml";
  launch.stderrPath = dir / "stderr";  // tshark's warning about running as root
  EXPECT_FALSE(tshark.Spawn(launch));
  EXPECT_EQ(tshark.Wait(), 0);
  const std::string pdml = testing::ReadText(dir / "pdml");
  const std::regex frameOrNgap(R"re(<proto name="(frame|ngap)"[^>]* size="(\d+)" pos="(\d+)")re");
  std::vector<Bytes> messages;
  bool wanted = false;  // the current frame's first NGAP message is still to come
  for (std::sregex_iterator it(pdml.begin(), pdml.end(), frameOrNgap), end; it != end; ++it) {
    if ((*it)[1] == "frame") {
      messages.emplace_back();
      wanted = true;
      continue;
    }
    if (!wanted || messages.size() > packets.size()) continue;
    wanted = false;
    const Bytes& packet = packets[messages.size() - 1];
    const std::size_t at = std::stoul((*it)[3]) - kCookedHeader;
    const std::size_t size = std::stoul((*it)[2]);
    if (at + size <= packet.size())
      messages.back().assign(packet.begin() + at, packet.begin() + at + size);
  }
  return messages;
}

// A trace datagram of interface type 1 carrying packet.
testing::DatagramBuilder carrying(const Bytes& packet) {
  testing::DatagramBuilder d;
  d.ifType(kIfTypeNgap1).bytes(kTraceFramingSize, packet).size(kTraceFramingSize + packet.size());
  return d;
}

struct Passes {
  std::vector<std::string> lines;  // after the two context lines
  std::vector<testing::RecordedCall> calls;
};

Passes runBothPasses(const Bytes& packet) {
  const testing::DatagramBuilder d = carrying(packet);
  testing::CapturedLog log;
  testing::RecordingFlowActions actions;
  handleDatagram(d.view(), d.n(), actions);
  std::vector<std::string> lines = log.Messages();
  lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
  return {lines, actions.calls};
}

bool firstChunkIsData(const Bytes& packet) {
  return packet.at(kSctpChunkTypeOffset) == kSctpDataChunkType;
}

TEST(SctpBundlesTest, RealPacketsGiveTheNgapMessageAsTsharkFindsIt) {
  const std::vector<Bytes> packets = capturedPackets();
  const std::vector<Bytes> messages = tsharkNgapMessages(packets);
  ASSERT_EQ(packets.size(), 12u);
  ASSERT_EQ(messages.size(), packets.size());
  int bundled = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i + 1));
    const Bytes& packet = packets[i];
    const Bytes& message = messages[i];
    ASSERT_FALSE(message.empty());
    const Passes passes = runBothPasses(packet);
    // The first pass reads the DATA chunk's length and protocol identifier.
    ASSERT_THAT(passes.lines, ::testing::SizeIs(2));
    EXPECT_EQ(passes.lines[0], fmt::format("debug|dat len {} 60", message.size()));
    EXPECT_THAT(passes.lines[1], StartsWith("debug|dataInfo ["));
    ASSERT_THAT(passes.calls, ::testing::SizeIs(3));
    EXPECT_EQ(passes.calls[0].bytes, packet);  // the whole packet
    EXPECT_EQ(passes.calls[2].action, "insert");
    const Bytes& second = passes.calls[1].bytes;
    if (firstChunkIsData(packet)) {
      // Read as it stands: from the user data to the end of the packet.
      EXPECT_EQ(second, Bytes(packet.begin() + kSctpUserDataOffset, packet.end()));
      EXPECT_TRUE(std::equal(message.begin(), message.end(), second.begin()));
    } else {
      ++bundled;
      EXPECT_EQ(second, message);
    }
  }
  EXPECT_EQ(bundled, 8);
}

// The first DATA chunk of a real SACK-then-DATA packet, and where it begins.
constexpr std::size_t kSackThenData = 3;  // the fourth packet of the capture
constexpr std::size_t kDataAfterSack = kSctpChunkTypeOffset + 16;

TEST(SctpBundlesTest, OnlyTheFirstOfSeveralDataChunksIsTaken) {
  const std::vector<Bytes> packets = capturedPackets();
  ASSERT_GT(packets.size(), kSackThenData + 1);
  const std::vector<Bytes> messages = tsharkNgapMessages(packets);
  // A second DATA chunk from the next packet, which is bundled the same way, behind the first.
  Bytes packet = packets[kSackThenData];
  const Bytes& next = packets[kSackThenData + 1];
  ASSERT_FALSE(firstChunkIsData(packet));
  ASSERT_EQ(next.at(kDataAfterSack), kSctpDataChunkType);
  packet.insert(packet.end(), next.begin() + kDataAfterSack, next.end());
  const Passes passes = runBothPasses(packet);
  ASSERT_THAT(passes.calls, ::testing::SizeIs(3));
  EXPECT_EQ(passes.calls[1].bytes, messages[kSackThenData]);
}

TEST(SctpBundlesTest, ADataChunkCutShortGivesWhatThePacketHolds) {
  const std::vector<Bytes> packets = capturedPackets();
  ASSERT_GT(packets.size(), kSackThenData);
  const std::vector<Bytes> messages = tsharkNgapMessages(packets);
  const std::size_t userData = kDataAfterSack + kSctpDataChunkHeaderSize;
  const Bytes packet(packets[kSackThenData].begin(),
                     packets[kSackThenData].begin() + userData + 10);
  const Passes passes = runBothPasses(packet);
  const Bytes held(messages[kSackThenData].begin(), messages[kSackThenData].begin() + 10);
  ASSERT_THAT(passes.lines, ::testing::SizeIs(2));
  EXPECT_EQ(passes.lines[0], "debug|dat len 10 60");
  ASSERT_THAT(passes.calls, ::testing::SizeIs(3));
  EXPECT_EQ(passes.calls[1].bytes, held);
}

// With no DATA chunk within the packet, the first chunk is read as it stands, as before; nothing
// is read past the packet.
TEST(SctpBundlesTest, ASackRunningPastThePacketLeavesTheFirstChunk) {
  const std::vector<Bytes> packets = capturedPackets();
  ASSERT_GT(packets.size(), kSackThenData);
  const Bytes packet(packets[kSackThenData].begin(),
                     packets[kSackThenData].begin() + kDataAfterSack - 2);
  const Passes passes = runBothPasses(packet);
  EXPECT_THAT(passes.lines,
              ElementsAre("debug|dat len 0 0",
                          "error|NGAP message at offset 48 runs past the 46 bytes available"));
  EXPECT_THAT(passes.calls, ::testing::IsEmpty());
}

}  // namespace
}  // namespace nimbrel
