/*
 * Checks how parseTraceDatagram turns a receive buffer and a byte count into one of the
 * alternatives of ParsedDatagram. Each test starts from a DatagramBuilder, whose defaults parse to
 * a trace record, and overwrites the bytes it is about at fixed offsets. The filled record is
 * checked first, then single fields through a parameterized suite, and last the outcomes without a
 * record: NotExtended, NotTrace and Rejected.
 */
#include "lib/wire/trace_datagram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "test/lib/wire/datagram_builder.h"

namespace nimbrel {
namespace {

using testing::countingBytes;
using testing::DatagramBuilder;

// The reference points into the variant, so parsed must outlive it. std::get throws if another
// alternative is held, hence the holds_alternative assertion before the call.
const TraceData& recordOf(const ParsedDatagram& parsed) {
  return std::get<TraceDatagram>(parsed).record;
}

TEST(TraceDatagramTest, FillsEveryFieldOfTheRecord) {
  // Message bytes start at offset 44, so a size of 70 gives Length 26. The addresses at 56 and 60
  // and the ports at 64 and 66 lie inside that message, 12, 16, 20 and 22 bytes in. Bytes 30 to 37
  // end in 1, 0, which makes the timestamp 256.
  DatagramBuilder d;
  d.u32(4, 0x01020304).byte(28, 2).byte(29, 9).byte(30, 0).bytes(31, {0, 0, 0, 0, 0, 1, 0});
  d.bytes(56, {192, 168, 100, 7}).bytes(60, {0, 0, 0, 0}).u16(64, 65535).u16(66, 0);
  d.bytes(68, {0xAA, 0xBB}).size(70);
  ParsedDatagram parsed = parseTraceDatagram(d.view(), d.n());
  ASSERT_TRUE(std::holds_alternative<TraceDatagram>(parsed));
  const TraceDatagram& trace = std::get<TraceDatagram>(parsed);

  TraceData expected;
  expected.TaskID = 0x01020304;
  expected.Imsi = "460001234567890";
  expected.SrcAddr = "192.168.100.7:65535";
  expected.DstAddr = "0.0.0.0:0";
  expected.IfType = 2;
  expected.MsgType = 9;
  expected.MsgDirect = 0;
  expected.Length = 26;
  expected.Timestamp = 256;
  expected.RawMsg = d.from(44);
  EXPECT_EQ(trace.record, expected);
  EXPECT_EQ(trace.source.address, "192.168.100.7");
  EXPECT_EQ(trace.source.port, 65535);
  EXPECT_EQ(trace.destination.address, "0.0.0.0");
  EXPECT_EQ(trace.destination.port, 0);
  // Compares pointers, not content: contextBytes is a view into the receive buffer from offset 13,
  // where the IMSI starts, and is valid only as long as that buffer.
  EXPECT_EQ(trace.contextBytes.data(), d.view().data() + 13);
}

// build changes the default datagram before parsing; check sees the resulting record.
struct FieldCase {
  const char* name;
  std::function<void(DatagramBuilder&)> build;
  std::function<void(const TraceData&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class TraceDatagramFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(TraceDatagramFieldTest, ReadsTheFieldAsSent) {
  DatagramBuilder d;
  GetParam().build(d);
  ParsedDatagram parsed = parseTraceDatagram(d.view(), d.n());
  ASSERT_TRUE(std::holds_alternative<TraceDatagram>(parsed));
  GetParam().check(recordOf(parsed));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TraceDatagramFieldTest,
    ::testing::Values(
        FieldCase{"TeidIsUnsigned", [](DatagramBuilder& d) { d.u32(4, 0xFFFFFFFF); },
                  [](const TraceData& r) { EXPECT_EQ(r.TaskID, 4294967295); }},
        FieldCase{"DirectionIsTheTimestampsTopByte",
                  [](DatagramBuilder& d) {
                    // Byte 30 is read twice, as the direction and as the highest of the eight
                    // timestamp bytes, so a 1 there also adds 2^56 to the timestamp.
                    d.byte(30, 1).bytes(31, {0, 0, 0, 0, 0, 0, 0});
                  },
                  [](const TraceData& r) {
                    EXPECT_EQ(r.MsgDirect, 1);
                    EXPECT_EQ(r.Timestamp, std::int64_t{1} << 56);
                  }},
        FieldCase{"TimestampIsSigned",
                  [](DatagramBuilder& d) {
                    // The top bit makes the 64-bit value negative, while the direction from the
                    // same byte stays unsigned at 128.
                    d.byte(30, 0x80).bytes(31, {0, 0, 0, 0, 0, 0, 1});
                  },
                  [](const TraceData& r) {
                    EXPECT_EQ(r.MsgDirect, 128);
                    EXPECT_EQ(r.Timestamp, std::numeric_limits<std::int64_t>::min() + 1);
                  }},
        FieldCase{"TimestampIsBigEndian",
                  [](DatagramBuilder& d) {
                    d.bytes(30, {0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x00});
                  },
                  [](const TraceData& r) { EXPECT_EQ(r.Timestamp, 1700000000000); }},
        FieldCase{
            "ShortImsiKeepsItsTrailingZeroBytes", [](DatagramBuilder& d) { d.imsi("46000123456"); },
            [](const TraceData& r) { EXPECT_EQ(r.Imsi, std::string("46000123456\0\0\0\0", 15)); }},
        FieldCase{
            "ImsiIsNotValidated",
            [](DatagramBuilder& d) {
              // Replaces the first three of the 15 digits; the other twelve keep their defaults.
              // The expected string needs its explicit length because of the embedded zero byte.
              d.bytes(13, {0xFF, 0x00, 'x'});
            },
            [](const TraceData& r) { EXPECT_EQ(r.Imsi, std::string("\xFF\0x001234567890", 15)); }},
        FieldCase{"ExactlyTheFramingGivesAnEmptyRawMsg", [](DatagramBuilder& d) { d.size(44); },
                  [](const TraceData& r) {
                    EXPECT_EQ(r.Length, 0);
                    EXPECT_TRUE(r.RawMsg.empty());
                    EXPECT_EQ(r.SrcAddr, "0.0.0.0:0");
                  }},
        FieldCase{"LargestDatagram",
                  [](DatagramBuilder& d) { d.bytes(44, countingBytes(2004)).size(2048); },
                  [](const TraceData& r) {
                    // 2048 bytes fill the buffer, less 44 of framing. A larger byte count is cut
                    // to the same 2004.
                    EXPECT_EQ(r.Length, 2004);
                    EXPECT_EQ(r.RawMsg, countingBytes(2004));
                  }},
        FieldCase{"RawMsgStopsAtTheDatagramsEnd",
                  [](DatagramBuilder& d) { d.bytes(44, countingBytes(100)).size(50); },
                  [](const TraceData& r) { EXPECT_EQ(r.RawMsg, countingBytes(6)); }},
        FieldCase{"ByteCountAboveTheBufferCountsAsTheBuffer",
                  [](DatagramBuilder& d) { d.size(100000); },
                  [](const TraceData& r) { EXPECT_EQ(r.Length, 2004); }},
        FieldCase{"FixedOffsetsAreReadPastTheDatagram",
                  [](DatagramBuilder& d) {
                    // The datagram ends at 44, yet the address at 56 to 59 is still taken from the
                    // buffer.
                    d.size(44).bytes(56, {1, 2, 3, 4});
                  },
                  [](const TraceData& r) { EXPECT_EQ(r.SrcAddr, "1.2.3.4:0"); }},
        FieldCase{"OtherFlagsBesidesE", [](DatagramBuilder& d) { d.byte(0, 0xFF); },
                  [](const TraceData& r) { EXPECT_EQ(r.TaskID, 7); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every value in the list has bit 0x04 clear; 0xFB sets all the others.
TEST(TraceDatagramTest, WithoutTheEFlagTheDatagramIsDropped) {
  for (std::uint8_t flags : {0x30, 0x32, 0x31, 0x00, 0xFB}) {
    DatagramBuilder d;
    d.byte(0, flags);
    EXPECT_TRUE(std::holds_alternative<NotExtended>(parseTraceDatagram(d.view(), d.n())))
        << int{flags};
  }
  // An empty datagram over a zeroed buffer gives NotExtended, not Rejected, so the flag is tested
  // before the length.
  EXPECT_TRUE(std::holds_alternative<NotExtended>(parseTraceDatagram(ReceiveBuffer{}, 0)));
}

TEST(TraceDatagramTest, AnotherFirstExtensionHeaderMakesNoRecord) {
  for (std::uint8_t type : {0x00, 0x85, 0xFF, 0x40}) {
    DatagramBuilder d;
    d.byte(11, type);
    EXPECT_TRUE(std::holds_alternative<NotTrace>(parseTraceDatagram(d.view(), d.n()))) << int{type};
  }
}

TEST(TraceDatagramTest, ShorterThanTheFramingIsRejected) {
  // The buffer stays intact and just the count shrinks. 43 is one below the smallest accepted
  // size, which the field cases cover with 44.
  for (std::size_t n : {43, 12, 0}) {
    DatagramBuilder d;
    ParsedDatagram parsed = parseTraceDatagram(d.view(), n);
    ASSERT_TRUE(std::holds_alternative<Rejected>(parsed)) << n;
    EXPECT_EQ(std::get<Rejected>(parsed).error.message(),
              "trace datagram too short: " + std::to_string(n) + " bytes, need at least 44");
  }
}

}  // namespace
}  // namespace nimbrel
