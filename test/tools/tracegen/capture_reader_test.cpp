// Reading IPv4 packets out of capture files of every supported link type.
#include "tools/tracegen/capture_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "test/support/child_process.h"
#include "test/support/test_env.h"
#include "test/tools/tracegen/pcap_files.h"
#include "tools/tracegen/samples.h"

namespace nimbrel::tracegen {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;

// These are the DLT_ values that writePcap hands to libpcap; kLinuxSll is also compared with the
// link type field of the stored captures.
constexpr int kEthernet = 1;
constexpr int kRawIp = 12;
constexpr int kLinuxSll = 113;
constexpr int kLinuxSll2 = 276;
constexpr int kPpp = 9;

struct Contents {
  std::vector<Bytes> packets;
  std::size_t skipped = 0;
};

// A file that does not open is recorded as a failure and gives empty contents, so the caller's own
// checks still run and report against nothing read.
Contents readAll(const std::string& path) {
  const Checked<std::unique_ptr<CaptureReader>> opened = CaptureReader::Open(path);
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    return {};
  }
  CaptureReader& reader = **opened;
  Contents contents;
  Bytes packet;
  while (reader.Next(packet)) contents.packets.push_back(packet);
  // The loop stops as soon as Next returns false, which does not tell the end of the file from a
  // failed read, so the error is checked afterwards.
  EXPECT_FALSE(reader.error()) << reader.error()->message();
  contents.skipped = reader.skipped();
  return contents;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Destination and source address, six bytes each, so the EtherType or the first VLAN tag follows
// at byte 12.
const Bytes kMacs = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
// A bare 40-byte IPv6 header: version 6, payload length 0, next header 59 (nothing follows), hop
// limit 64, from :: to ::1.
const Bytes kIpv6 = {0x60, 0, 0, 0, 0, 0, 59, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     0,    0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Puts a 20-byte cooked v2 header before the packet. Here the protocol comes first, high byte
// before low, so 0x86DD gives 86 DD; in the v1 header it is the last field.
Bytes sll2(std::uint16_t protocol, const Bytes& packet) {
  return concat({{static_cast<std::uint8_t>(protocol >> 8),
                  static_cast<std::uint8_t>(protocol),
                  0,
                  0,
                  0,
                  0,
                  0,
                  1,
                  0,
                  1,
                  4,
                  6,
                  0x02,
                  0,
                  0,
                  0,
                  0,
                  1,
                  0,
                  0},
                 packet});
}

TEST(CaptureReader, YieldsTheIpv4PacketsOfEveryLinkType) {
  const Bytes pfcp = buildSample(Sample::kPfcp);
  const Bytes ngap = buildSample(Sample::kNgap);
  const Bytes http2 = buildSample(Sample::kHttp2);
  struct Case {
    const char* what;
    int linkType;
    std::vector<Bytes> records;
    std::vector<Bytes> expected;
    std::size_t skipped;
  };
  // Each case mixes records to be returned with records to be counted as skipped. For Ethernet,
  // seven records go in: the padded, the tagged and the double-tagged one give three packets,
  // while ARP, IPv6, the cut tag and the 12-byte piece of an IPv4 header make the four skipped.
  // The padded record must come back without its last four zero bytes, so its end has to come from
  // the IPv4 total length and not from the record's size.
  const Case cases[] = {
      {"Ethernet",
       kEthernet,
       {
           concat({kMacs, {0x08, 0x00}, pfcp, {0, 0, 0, 0}}),  // trailing padding is cut off
           concat({kMacs, {0x81, 0x00, 0x00, 0x64, 0x08, 0x00}, ngap}),  // 802.1Q tag
           concat({kMacs,
                   {0x88, 0xA8, 0x00, 0xC8, 0x81, 0x00, 0x00, 0x64, 0x08, 0x00},
                   http2}),                              // stacked tags
           concat({kMacs, {0x08, 0x06}, Bytes(28, 0)}),  // ARP
           concat({kMacs, {0x86, 0xDD}, kIpv6}),         // IPv6
           concat({kMacs, {0x81, 0x00}}),                // cut inside the tag
           concat({kMacs, {0x08, 0x00}, Bytes(pfcp.begin(), pfcp.begin() + 12)}),  // short
       },
       {pfcp, ngap, http2},
       4},
      {"Linux cooked v1",
       kLinuxSll,
       {testing::cookedRecord(ngap), testing::cookedRecord(kIpv6, 0x86DD)},
       {ngap},
       1},
      {"Linux cooked v2", kLinuxSll2, {sll2(0x86DD, kIpv6), sll2(0x0800, http2)}, {http2}, 1},
      {"raw IP", kRawIp, {pfcp, kIpv6, ngap}, {pfcp, ngap}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case lets them all use the same file name without one reading
    // another's capture.
    testing::TempDir dir;
    const std::string path = dir / "capture.pcap";
    ASSERT_TRUE(testing::writePcap(path, c.linkType, c.records));
    const Contents contents = readAll(path);
    EXPECT_EQ(contents.packets, c.expected);
    EXPECT_EQ(contents.skipped, c.skipped);
  }
}

TEST(CaptureReader, ReadsPcapng) {
  testing::TempDir dir;
  const Bytes ngap = buildSample(Sample::kNgap);
  const Bytes pfcp = buildSample(Sample::kPfcp);
  ASSERT_TRUE(
      testing::writePcap(dir / "in.pcap", kEthernet,
                         {concat({kMacs, {0x08, 0x00}, ngap}), concat({kMacs, {0x86, 0xDD}, kIpv6}),
                          concat({kMacs, {0x08, 0x00}, pfcp})}));
  // libpcap's dump functions write the classic format, so editcap makes the pcapng file; the test
  // fails, rather than skips, when editcap cannot run.
  const testing::CommandResult converted =
      testing::runCommand("editcap -F pcapng " + testing::shellQuote(dir / "in.pcap") + " " +
                          testing::shellQuote(dir / "out.pcapng"));
  ASSERT_EQ(converted.status, 0) << converted.output;
  const Bytes file = testing::readFile(dir / "out.pcapng");
  ASSERT_GE(file.size(), 4u);
  // Proves that the conversion took place: a pcapng file begins with the block type 0A 0D 0D 0A,
  // which reads the same in either byte order. Without this check a classic file could pass the
  // rest of the test.
  ASSERT_EQ(Bytes(file.begin(), file.begin() + 4), Bytes({0x0A, 0x0D, 0x0D, 0x0A}));

  const Contents contents = readAll(dir / "out.pcapng");
  EXPECT_EQ(contents.packets, std::vector<Bytes>({ngap, pfcp}));
  EXPECT_EQ(contents.skipped, 1u);
}

// Real captures: the IPv4 packet is the record after its 16-byte cooked header.
TEST(CaptureReader, ReadsThePfcpCaptures) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::SourceDir()) / "test/data/pfcp";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".pcap") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const Bytes raw = testing::readFile(entry.path());
    // The file header takes 24 bytes, the record header 16 and the cooked header 16, together 56.
    // A longer file has at least one packet byte, and the fixed offsets below stay inside it.
    ASSERT_GT(raw.size(), 56u);
    // Takes the lowest byte first, so 71 00 00 00 gives 113. The captures must therefore have
    // little-endian headers.
    const auto le32 = [&](std::size_t at) {
      return raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 | raw[at + 3] << 24;
    };
    ASSERT_EQ(le32(20), kLinuxSll);
    // The captured length stands 8 bytes into the record header, after the seconds and the
    // fraction of a second.
    const std::size_t caplen = le32(24 + 8);
    // The two headers and one captured length must account for the whole file; only then is
    // everything after the cooked header a single packet.
    ASSERT_EQ(24 + 16 + caplen, raw.size()) << "one record";
    const Bytes expected(raw.begin() + 24 + 16 + 16, raw.end());

    const Contents contents = readAll(entry.path());
    ASSERT_EQ(contents.packets.size(), 1u);
    EXPECT_EQ(contents.packets[0], expected);
    EXPECT_EQ(contents.skipped, 0u);
  }
  // Without this the test would pass on a folder with no .pcap file, since the loop would check
  // nothing.
  EXPECT_GT(files, 0u) << "no captures in " << folder;
}

TEST(CaptureReader, OpenFailsOnMissingFilesAndUnsupportedLinkTypes) {
  testing::TempDir dir;
  const Checked<std::unique_ptr<CaptureReader>> missing = CaptureReader::Open(dir / "missing.pcap");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("missing.pcap"));

  // The file itself is well formed and holds a record, so the refusal can come only from its link
  // type. It has to come from Open, before a packet is asked for.
  ASSERT_TRUE(testing::writePcap(dir / "ppp.pcap", kPpp, {Bytes{0xFF, 0x03, 0x00, 0x21}}));
  const Checked<std::unique_ptr<CaptureReader>> unsupported = CaptureReader::Open(dir / "ppp.pcap");
  ASSERT_FALSE(unsupported);
  EXPECT_THAT(unsupported.error().message(), HasSubstr("link type 9"));
}

}  // namespace
}  // namespace nimbrel::tracegen
