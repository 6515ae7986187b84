/*
 * Checks WriteEmptyPcap by writing captures into temporary folders and reading them back as raw
 * bytes, through libpcap and through tshark. The byte offsets follow one layout: 24 bytes of
 * global header, 16 of record header, 16 of cooked header, then the packet, so a file for length N
 * holds 56 + N bytes. counting supplies packet contents, readFile the result, and entries shows
 * what else is left in the folder. The failure tests compare the exact error text and the folder's
 * contents; two of them run in a forked child, since they change the privileges or mounts of the
 * process.
 */
#include "lib/decode/dissect/pcap_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "test/lib/decode/dissect/isolated_child.h"
#include "test/lib/decode/dissect/ngap_packet.h"
#include "test/support/child_process.h"
#include "test/support/test_env.h"

namespace nimbrel::decode {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A file that cannot be opened reads as no bytes, so the size assertions after it fail before any
// offset is used.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no particular order, while ElementsAre compares position by position.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes counting(std::size_t n) {
  Bytes bytes(n);
  // Starts at 1 so that data differs from zero padding; from n = 256 on, the cast wraps and zeros
  // appear.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

TEST(WriteEmptyPcapTest, HeadersMatchTheReferenceBytes) {
  testing::TempDir dir;
  const Bytes packet = counting(100);
  // The low half of the timestamp, 2, lands in the seconds field and the high half, 1, in the
  // microseconds field.
  ASSERT_EQ(WriteEmptyPcap(dir / "ng.pcap", (std::int64_t{1} << 32) | 2, 100, packet),
            std::nullopt);
  const Bytes file = readFile(dir / "ng.pcap");
  ASSERT_EQ(file.size(), 156u);
  // Header fields are little-endian: both record lengths are 0x74 = 116, the 100 packet bytes plus
  // the 16 of the cooked header. The cooked header itself ends in big-endian 0x0800, IPv4.
  const Bytes header = {0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x04, 0x00, 0x71, 0x00, 0x00, 0x00,  // global header
                        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                        0x74, 0x00, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00,  // record header
                        0x00, 0x00, 0x03, 0x04, 0x00, 0x06, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};  // cooked header
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 56), header);
  EXPECT_EQ(Bytes(file.begin() + 56, file.end()), packet);
}

// One call and its expected timestamp field. length sets the record's size whatever given is, so
// the two differ in the padding and cutting cases.
struct RecordCase {
  const char* name;
  std::int64_t timestamp;
  std::size_t length;  // N
  std::size_t given;   // packet bytes handed over
  Bytes timestampBytes;
};

// googletest finds this by argument-dependent lookup and shows the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, RecordHoldsExactlyNBytes) {
  const RecordCase& c = GetParam();
  testing::TempDir dir;
  const Bytes packet = counting(c.given);
  ASSERT_EQ(WriteEmptyPcap(dir / "r.pcap", c.timestamp, c.length, packet), std::nullopt);
  const Bytes file = readFile(dir / "r.pcap");
  ASSERT_EQ(file.size(), 56 + c.length);
  EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 32), c.timestampBytes);
  // One byte is enough while length stays at or below 239; the largest case gives 20 + 16 = 36.
  // The other three bytes of each length field are expected to be zero.
  const auto recordLength = static_cast<std::uint8_t>(c.length + 16);
  EXPECT_THAT(Bytes(file.begin() + 32, file.begin() + 40),
              ElementsAre(recordLength, 0, 0, 0, recordLength, 0, 0, 0));
  // With 7 bytes given for length 20, this is 1 to 7 and then 13 zeros; with 30 given, it is 1 to
  // 20 and the resize changes nothing.
  Bytes expected = counting(std::min(c.given, c.length));
  expected.resize(c.length, 0);  // a short packet is padded with zeros
  EXPECT_EQ(Bytes(file.begin() + 56, file.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordTest,
    ::testing::Values(
        RecordCase{"EmptyPacketLeavesTheCookedHeaderAlone", 5, 0, 0, {5, 0, 0, 0, 0, 0, 0, 0}},
        RecordCase{"NegativeTimestampKeepsItsPattern", -1, 3, 3, Bytes(8, 0xff)},
        RecordCase{
            "HighWordBecomesMicrosecondsWord", 0x0102030405060708, 4, 4, {8, 7, 6, 5, 4, 3, 2, 1}},
        RecordCase{"FewerBytesThanLengthArePadded", 9, 20, 7, {9, 0, 0, 0, 0, 0, 0, 0}},
        RecordCase{"MoreBytesThanLengthAreCut", 9, 20, 30, {9, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteEmptyPcapTest, LongerExistingFileIsReplacedByExactSize) {
  testing::TempDir dir;
  writeText(dir / "old.pcap", std::string(5000, 'x'));
  ASSERT_EQ(WriteEmptyPcap(dir / "old.pcap", 1, 10, counting(10)), std::nullopt);
  // 56 header bytes plus 10; writing over the old file without truncating it would leave 5000.
  EXPECT_EQ(fs::file_size(dir / "old.pcap"), 66u);
  EXPECT_THAT(entries(dir.path()), ElementsAre("old.pcap"));  // nothing left beside it
}

// The capture file name is predictable and lives in a shared folder: whatever is planted there
// must be replaced, never followed.
TEST(WriteEmptyPcapTest, PlantedLinkIsReplacedNotFollowed) {
  testing::TempDir dir;
  writeText(dir / "precious", "keep me");
  fs::create_symlink(dir / "precious", dir / "to-file.pcap");
  // The target does not exist, so following this link would create would-be-created, which the
  // final listing would show.
  fs::create_symlink(dir / "would-be-created", dir / "dangling.pcap");
  for (const char* name : {"to-file.pcap", "dangling.pcap"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(WriteEmptyPcap(dir / name, 1, 4, counting(4)), std::nullopt);
    // symlink_status looks at the name itself; status would follow a surviving link and report its
    // target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
    EXPECT_EQ(fs::file_size(dir / name), 60u);
  }
  EXPECT_EQ(testing::ReadText(dir / "precious"), "keep me");
  EXPECT_THAT(entries(dir.path()), ElementsAre("dangling.pcap", "precious", "to-file.pcap"));
}

TEST(WriteEmptyPcapTest, ModeIs0644NarrowedByUmask) {
  testing::TempDir dir;
  // The expected mode is 0644 with the mask's bits removed: 077 leaves 0600 and 0222 leaves 0444.
  // A mask of 0 shows that the writer itself asks for no more than 0644.
  for (auto [mask, mode] : {std::pair{022, 0644}, {077, 0600}, {0, 0644}, {0222, 0444}}) {
    SCOPED_TRACE(mask);
    const mode_t saved = umask(mask);
    const std::string path = dir / fmt::format("m{}.pcap", mask);
    MaybeError error = WriteEmptyPcap(path, 1, 0, {});
    // The mask belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    umask(saved);
    ASSERT_EQ(error, std::nullopt);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(mode));
  }
}

TEST(WriteEmptyPcapTest, FailureAfterCreatingLeavesNoFileBehind) {
  testing::TempDir dir;
  fs::create_directory(dir / "taken.pcap");  // rename cannot put a file over a folder
  EXPECT_EQ(WriteEmptyPcap(dir / "taken.pcap", 1, 4, counting(4)),
            Error("rename " + (dir / "taken.pcap") + ": is a directory"));
  // The folder in the way is the only entry, so the file that was to be renamed over it is gone as
  // well.
  EXPECT_THAT(entries(dir.path()), ElementsAre("taken.pcap"));
  EXPECT_THAT(entries(dir / "taken.pcap"), IsEmpty());
}

TEST(WriteEmptyPcapTest, UnreachableFolderGivesTheFileSystemError) {
  testing::TempDir dir;
  // A regular file used as a path component gives "not a directory", whereas an absent one gives
  // "no such file or directory".
  writeText(dir / "plain", "");
  const std::string missing = dir / "missing/ng1.pcap";
  EXPECT_EQ(WriteEmptyPcap(missing, 1, 4, counting(4)),
            Error("open " + missing + ": no such file or directory"));
  const std::string underFile = dir / "plain/ng1.pcap";
  EXPECT_EQ(WriteEmptyPcap(underFile, 1, 4, counting(4)),
            Error("open " + underFile + ": not a directory"));
  EXPECT_THAT(entries(dir.path()), ElementsAre("plain"));
  EXPECT_EQ(fs::file_size(dir / "plain"), 0u);
}

// Root writes anywhere that permissions forbid, so the child gives that power up first.
TEST(WriteEmptyPcapTest, FolderWithoutWritePermissionGivesTheError) {
  testing::TempDir dir;
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms(0555));
  const std::string path = dir / "locked/ng1.pcap";
  // The child reports through the returned text. A failed privilege drop comes back the same way
  // and shows up as a mismatch in the comparison below.
  std::string outcome = testing::RunInChild([&]() -> std::string {
    if (MaybeError error = testing::DropPermissionOverride()) return error->message();
    MaybeError error = WriteEmptyPcap(path, 1, 4, counting(4));
    return error ? error->message() : "written";
  });
  EXPECT_EQ(outcome, "open " + path + ": permission denied");
  EXPECT_THAT(entries(dir / "locked"), IsEmpty());
}

TEST(WriteEmptyPcapTest, ReadOnlyFileSystemGivesTheError) {
  testing::TempDir dir;
  fs::create_directory(dir / "ro");
  const std::string path = dir / "ro/ng1.pcap";
  std::string outcome = testing::RunInChild([&]() -> std::string {
    if (MaybeError error = testing::MountEmptyReadOnly(dir / "ro")) return error->message();
    MaybeError error = WriteEmptyPcap(path, 1, 4, counting(4));
    // Entries are counted inside the child because the tmpfs exists only in its mount namespace;
    // the parent would be listing the folder underneath.
    return fmt::format("{} | left: {}", error ? error->message() : "written",
                       entries(dir / "ro").size());
  });
  EXPECT_EQ(outcome, "open " + path + ": read-only file system | left: 0");
}

TEST(WriteEmptyPcapTest, LibpcapReadsOneCookedIpv4Record) {
  testing::TempDir dir;
  const Bytes packet = testing::NgapOverSctp(testing::kNgSetupFailure);
  ASSERT_EQ(WriteEmptyPcap(dir / "ng.pcap", (std::int64_t{7} << 32) | 9, packet.size(), packet),
            std::nullopt);
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* capture = pcap_open_offline((dir / "ng.pcap").c_str(), error);
  ASSERT_NE(capture, nullptr) << error;
  EXPECT_EQ(pcap_datalink(capture), DLT_LINUX_SLL);
  EXPECT_EQ(pcap_snapshot(capture), 262144);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  ASSERT_EQ(pcap_next_ex(capture, &header, &data), 1);
  EXPECT_EQ(header->ts.tv_sec, 9);
  EXPECT_EQ(header->ts.tv_usec, 7);
  // The packet is 20 + 12 + 28 = 60 bytes, its chunk of 16 + 12 needing no padding, so the record
  // holds 76.
  ASSERT_EQ(header->caplen, packet.size() + 16);
  EXPECT_EQ(header->len, packet.size() + 16);
  EXPECT_EQ(Bytes(data + 14, data + 16), (Bytes{0x08, 0x00}));
  // data points into libpcap's own buffer, so it is compared before the next pcap_next_ex call can
  // invalidate it.
  EXPECT_EQ(Bytes(data + 16, data + header->caplen), packet);
  EXPECT_EQ(pcap_next_ex(capture, &header, &data), PCAP_ERROR_BREAK);  // one record only
  pcap_close(capture);
}

TEST(WriteEmptyPcapTest, TsharkReadsTheIpv4PacketIntact) {
  testing::TempDir dir;
  const Bytes packet = testing::NgapOverSctp(testing::kNgSetupFailure);
  ASSERT_EQ(WriteEmptyPcap(dir / "ng.pcap", 3, packet.size(), packet), std::nullopt);
  // The quotes keep the path one shell word, and dropping standard error keeps tshark's warnings
  // out of the compared output.
  const std::string command = "tshark -r '" + (dir / "ng.pcap") +
                              "' -T fields -e sll.pkttype -e frame.protocols -e ip.src -e "
                              "ip.dst -e ip.len -e sctp.data_payload_proto_id 2>/dev/null";
  const testing::CommandResult result = testing::runCommand(command);
  EXPECT_EQ(result.status, 0);
  // The first 60 is the IP total length, the second the SCTP payload protocol identifier of NGAP.
  EXPECT_EQ(result.output, "0\tsll:ethertype:ip:sctp:ngap:ngap\t10.0.0.1\t10.0.0.2\t60\t60\n");
}

}  // namespace
}  // namespace nimbrel::decode
