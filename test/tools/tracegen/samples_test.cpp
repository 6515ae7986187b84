// The sample packets: what the real dissector makes of them, and the offsets the service reads.
#include "tools/tracegen/samples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <regex>

#include "test/support/child_process.h"
#include "test/support/test_env.h"
#include "test/tools/tracegen/pcap_files.h"
#include "tools/tracegen/packets.h"

namespace nimbrel::tracegen {
namespace {

using testing::Bytes;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr int kLinuxSll = 113;

unsigned read16(const Bytes& bytes, std::size_t at) { return bytes.at(at) << 8 | bytes.at(at + 1); }

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t width) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + width);
}

// The PDML that tshark prints for a one-packet cooked capture of packet, checksums verified.
std::string dissect(const Bytes& packet, const std::string& arguments) {
  testing::TempDir dir;
  const std::string path = dir / "sample.pcap";
  EXPECT_TRUE(testing::writePcap(path, kLinuxSll, {testing::cookedRecord(packet)}));
  const testing::CommandResult run = testing::runCommand(
      "tshark -r " + testing::shellQuote(path) +
      " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -o tcp.check_checksum:TRUE"
      " -o sctp.checksum:CRC-32C -d tcp.port==8080,http2 " +
      arguments + " -T pdml");
  EXPECT_EQ(run.status, 0) << run.output;
  return run.output;
}

TEST(Samples, DissectAsTheirProtocolWithGoodChecksums) {
  struct Case {
    Sample sample;
    std::string filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Sample::kNgap, "ngap", {"<proto name=\"ngap\"", "name=\"ngap.NGSetupRequest_element\""}},
      {Sample::kPfcp, "pfcp", {"<proto name=\"pfcp\"", "Heartbeat Request"}},
      {Sample::kHttp2,
       "http2",
       {"<proto name=\"http2\"", ":path: /nudm-uecm/v1/imsi-208930000000001/registrations"}},
      {Sample::kHttp2Data, "http2", {"<proto name=\"http2\"", "<proto name=\"json\"", "ratType"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sampleName(c.sample)));
    const std::string pdml = dissect(buildSample(c.sample), "-Y" + c.filter);
    for (const std::string& text : c.expected) EXPECT_THAT(pdml, HasSubstr(text));
    EXPECT_THAT(pdml, Not(HasSubstr("_ws.malformed")));
    EXPECT_THAT(pdml, Not(HasSubstr("_ws.expert")));
    // The IPv4 header and the transport both report a checksum, and each one is good.
    const std::regex status(R"re(name="[a-z]+\.checksum\.status"[^>]* show="(\d)")re");
    int checked = 0;
    for (auto it = std::sregex_iterator(pdml.begin(), pdml.end(), status);
         it != std::sregex_iterator(); ++it, ++checked) {
      EXPECT_EQ((*it)[1].str(), "1") << it->str();
    }
    EXPECT_EQ(checked, 2);
  }
}

// The service reads SCTP as 20 + 12 bytes of headers and the DATA chunk; the NGAP message is
// the user data at RawMsg offset 48, its length the chunk length minus 16.
TEST(Samples, NgapSitsWhereTheServiceReadsIt) {
  const Bytes packet = buildSample(Sample::kNgap);
  const Bytes ngap = ngSetupRequest();
  EXPECT_EQ(packet[9], kProtocolSctp);
  EXPECT_EQ(read16(packet, 34) - 16, ngap.size());
  EXPECT_EQ(slice(packet, 44, 4), Bytes({0, 0, 0, 60}));
  EXPECT_EQ(slice(packet, 48, packet.size() - 48), ngap);  // 44 bytes: no chunk padding
  EXPECT_EQ(read16(packet, 2), packet.size());
}

TEST(Samples, SctpChunkIsPaddedToFourBytes) {
  const Bytes userData = {1, 2, 3, 4, 5};
  const Bytes packet = sctpDataPacket({}, 46, userData);
  EXPECT_EQ(read16(packet, 34), 16 + userData.size());
  EXPECT_EQ(packet.size(), 20 + 12 + 16 + 8u);
  EXPECT_EQ(slice(packet, 48, 8), Bytes({1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(Samples, PfcpFollowsTheUdpHeader) {
  const Bytes packet = buildSample(Sample::kPfcp);
  EXPECT_EQ(packet[9], kProtocolUdp);
  EXPECT_EQ(read16(packet, 20), 8805u);
  EXPECT_EQ(read16(packet, 22), 8805u);
  EXPECT_EQ(slice(packet, 28, packet.size() - 28), pfcpHeartbeatRequest());
}

// The header fields as an independent HPACK decoder reads them.
Fields inflate(const Bytes& block) {
  nghttp2_hd_inflater* inflater = nullptr;
  EXPECT_EQ(nghttp2_hd_inflate_new(&inflater), 0);
  Fields fields;
  const std::uint8_t* in = block.data();
  std::size_t left = block.size();
  for (;;) {
    nghttp2_nv field;
    int flags = 0;
    const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &field, &flags, in, left, 1);
    if (used < 0) {
      ADD_FAILURE() << "header block does not decode: " << used;
      break;
    }
    in += used;
    left -= static_cast<std::size_t>(used);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      fields.emplace_back(std::string(reinterpret_cast<char*>(field.name), field.namelen),
                          std::string(reinterpret_cast<char*>(field.value), field.valuelen));
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
  }
  nghttp2_hd_inflate_del(inflater);
  return fields;
}

// The service takes the TCP payload at RawMsg offset 52 (20 + 32 bytes of headers), P = total
// length - 52, the HEADERS length L at 53..54, the block at 61, a DATA length at 62 + L and
// its payload at 70 + L.
TEST(Samples, Http2FramesSitWhereTheServiceReadsThem) {
  const Fields expected = {
      {":method", "POST"},
      {":scheme", "http"},
      {":authority", "udm1.example.net:8080"},
      {":path", "/nudm-uecm/v1/imsi-208930000000001/registrations"},
      {"content-type", "application/json"},
      {"3gpp-sbi-message-priority", "5"},
  };
  EXPECT_THAT(inflate(sampleHeaderBlock()), ElementsAreArray(expected));

  const Bytes headersOnly = buildSample(Sample::kHttp2);
  const std::size_t length = read16(headersOnly, 53);
  EXPECT_EQ(headersOnly[9], kProtocolTcp);
  EXPECT_EQ(headersOnly[32] >> 4, 8) << "TCP data offset: 32 bytes";
  EXPECT_EQ(read16(headersOnly, 2) - 52, length + 9) << "the HEADERS frame fills the payload";
  EXPECT_EQ(headersOnly[55], kHttp2Headers);
  EXPECT_EQ(slice(headersOnly, 61, length), sampleHeaderBlock());

  const Bytes withData = buildSample(Sample::kHttp2Data);
  const std::string body = sampleDataPayload();
  ASSERT_EQ(read16(withData, 53), length);
  EXPECT_LT(length + 9, read16(withData, 2) - 52u);
  EXPECT_EQ(read16(withData, 62 + length), body.size());
  EXPECT_EQ(withData[64 + length], kHttp2Data);
  EXPECT_EQ(slice(withData, 70 + length, body.size()), Bytes(body.begin(), body.end()));
  EXPECT_EQ(withData.size(), 70 + length + body.size());
}

TEST(Samples, NamesRoundTrip) {
  for (Sample sample : kAllSamples) EXPECT_EQ(sampleFromName(sampleName(sample)), sample);
  EXPECT_EQ(sampleFromName("sctp"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::tracegen
