// The pcapng export as tshark reads it: packets byte for byte, times in the trace unit, comments.
#include "web/api/pcapng_writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test/support/child_process.h"
#include "test/support/test_env.h"
#include "test/tools/tracegen/pcap_files.h"
#include "tools/tracegen/samples.h"

namespace nimbrel::web {
namespace {

using testing::Bytes;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The packets of a pcap file (tshark's rewrite of the export), each record's captured bytes.
std::vector<Bytes> pcapRecords(const Bytes& file) {
  std::vector<Bytes> records;
  std::size_t at = 24;
  while (at + 16 <= file.size()) {
    const std::size_t length = file[at + 8] | (file[at + 9] << 8) | (file[at + 10] << 16) |
                               (std::size_t{file[at + 11]} << 24);
    records.emplace_back(file.begin() + at + 16, file.begin() + at + 16 + length);
    at += 16 + length;
  }
  return records;
}

TraceData record(std::int64_t task, std::string imsi, std::int64_t timestamp, Bytes packet) {
  TraceData data;
  data.TaskID = task;
  data.Imsi = std::move(imsi);
  data.IfType = 4;
  data.MsgType = 9;
  data.MsgDirect = 1;
  data.Timestamp = timestamp;
  data.RawMsg = std::move(packet);
  data.Length = static_cast<std::int64_t>(data.RawMsg.size());
  return data;
}

TEST(PcapngWriter, TsharkReadsEveryPacketByteForByte) {
  const testing::TempDir dir;
  const std::vector<TraceData> records = {
      record(7, "208930000000001", 1714557600123456,
             tracegen::buildSample(tracegen::Sample::kPfcp)),
      record(4294967295, std::string("20893000000000\0", 15), 1714557601000001,
             tracegen::buildSample(tracegen::Sample::kNgap)),
      record(8, "<b>'\"&</b>", 1714557602999999,
             tracegen::buildSample(tracegen::Sample::kHttp2Data)),
  };
  PcapngWriter writer(TimestampUnit::kMicros);
  for (const auto& r : records) writer.add(r);
  writeFile(dir / "export.pcapng", writer.bytes());

  const testing::CommandResult rewrite =
      testing::runCommand("tshark -r " + dir / "export.pcapng" + " -F pcap -w " + dir / "out.pcap");
  ASSERT_EQ(rewrite.status, 0) << rewrite.output;
  const std::vector<Bytes> packets = pcapRecords(testing::readFile(dir / "out.pcap"));
  ASSERT_EQ(packets.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(packets[i], records[i].RawMsg);

  const testing::CommandResult fields = testing::runCommand(
      "tshark -r " + dir / "export.pcapng" +
      " -T fields -E separator=, -e frame.time_epoch -e frame.comment -e ip.proto 2>/dev/null");
  ASSERT_EQ(fields.status, 0) << fields.output;
  EXPECT_EQ(fields.output,
            "1714557600.123456000,task 7 imsi 208930000000001 ifType 4 msgType 9 direction 1,17\n"
            "1714557601.000001000,task 4294967295 imsi 20893000000000\\x00 ifType 4 msgType 9 "
            "direction 1,132\n"
            "1714557602.999999000,task 8 imsi <b>'\"&</b> ifType 4 msgType 9 direction 1,6\n");
}

TEST(PcapngWriter, TimeResolutionIsTheTraceUnit) {
  const testing::TempDir dir;
  for (const auto& [unit, timestamp, expected] :
       {std::tuple{TimestampUnit::kSeconds, std::int64_t{1714557600}, "1714557600.000000000\n"},
        std::tuple{TimestampUnit::kMillis, std::int64_t{1714557600123}, "1714557600.123000000\n"},
        std::tuple{TimestampUnit::kNanos, std::int64_t{1714557600123456789},
                   "1714557600.123456789\n"}}) {
    PcapngWriter writer(unit);
    writer.add(record(1, "1", timestamp, tracegen::buildSample(tracegen::Sample::kPfcp)));
    writeFile(dir / "one.pcapng", writer.bytes());
    const testing::CommandResult time = testing::runCommand(
        "tshark -r " + dir / "one.pcapng" + " -T fields -e frame.time_epoch 2>/dev/null");
    EXPECT_EQ(time.output, expected);
  }
}

}  // namespace
}  // namespace nimbrel::web
