// Protocols and ladder labels of real 5G core packets, checked against tshark's Info column.
#include "web/api/message_kind.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test/support/child_process.h"
#include "test/support/http2_peer.h"
#include "test/support/test_env.h"
#include "tools/tracegen/capture_reader.h"
#include "web/api/protocol_names.h"

namespace nimbrel::web {
namespace {

std::string capturePath() {
  return testing::SourceDir() + "/test/data/5gc/free5gc-registration.pcap";
}

std::vector<std::string> infoColumn() {
  const testing::CommandResult info =
      testing::runCommand("tshark -r " + capturePath() + " -T fields -e _ws.col.Info 2>/dev/null");
  EXPECT_EQ(info.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(info.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(MessageKind, NgapAndPfcpLabelsNameWhatTsharkShows) {
  Checked<std::unique_ptr<tracegen::CaptureReader>> reader =
      tracegen::CaptureReader::Open(capturePath());
  ASSERT_TRUE(reader) << reader.error().message();
  const std::vector<std::string> info = infoColumn();
  std::vector<std::uint8_t> packet;
  std::size_t index = 0, ngap = 0, pfcp = 0;
  while ((*reader)->Next(packet)) {
    ASSERT_LT(index, info.size());
    const std::string& shown = info[index++];
    const MessageKind kind = kindOf(packet);
    if (kind.protocol == Protocol::kNgap) {
      ++ngap;
      const std::string procedure = kind.summary.substr(0, kind.summary.find(' '));
      EXPECT_NE(shown.find(procedure), std::string::npos) << kind.summary << " vs " << shown;
      if (kind.summary.ends_with("successfulOutcome") &&
          !kind.summary.ends_with("unsuccessfulOutcome")) {
        EXPECT_NE(shown.find(procedure + "Response"), std::string::npos) << shown;
      }
    } else if (kind.protocol == Protocol::kPfcp) {
      ++pfcp;
      EXPECT_NE(shown.find("PFCP " + kind.summary), std::string::npos)
          << kind.summary << " vs " << shown;
    }
  }
  EXPECT_EQ(ngap, 12u);  // 9 of them behind a SACK chunk
  EXPECT_EQ(pfcp, 6u);
}

TEST(MessageKind, Http2LabelsTheRequestOrTheStatus) {
  testing::Http2Peer client({{10, 0, 0, 1}, {10, 0, 0, 2}, 40000, 29504}, 1000);
  const std::vector<testing::Http2Peer::Field> request = {
      {":method", "POST"}, {":path", "/nausf-auth/v1/ue-authentications"}, {":scheme", "http"}};
  const std::vector<testing::Http2Peer::Field> response = {{":status", "201"}};
  EXPECT_EQ(kindOf(client.message(1, request, "{}")).summary,
            "POST /nausf-auth/v1/ue-authentications");
  EXPECT_EQ(kindOf(client.message(3, response)).summary, "201");
  // A block that refers to a table entry only an earlier block added: on a fresh table the path
  // is not known, and the label says so instead of guessing.
  const std::uint8_t indexed[] = {0, 0, 2, 1, 4, 0, 0, 0, 5, 0x83, 0xBE};  // POST, entry 62
  const MessageKind again = kindOf(client.packet(indexed));
  EXPECT_EQ(again.protocol, Protocol::kHttp2);
  EXPECT_EQ(again.summary, "POST ?");
  const std::uint8_t ping[] = {0, 0, 8, 6, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(kindOf(client.packet(ping)).summary, "PING");
}

TEST(MessageKind, ProtocolNamesFollowTheStandards) {
  EXPECT_EQ(ngapProcedureName(21), "NGSetup");
  EXPECT_EQ(ngapProcedureName(15), "InitialUEMessage");
  EXPECT_EQ(ngapProcedureName(200), "");
  EXPECT_EQ(pfcpMessageName(50), "Session Establishment Request");
  EXPECT_EQ(pfcpMessageName(99), "");
  EXPECT_EQ(kindOf(std::vector<std::uint8_t>{1, 2}).protocol, Protocol::kOther);
}

}  // namespace
}  // namespace nimbrel::web
