/*
 * Runs whole datagrams through handleDatagram and compares the log lines and the recorded action
 * calls, in order, with what each case expects. A trace record is decoded twice: the first pass
 * picks its decoder from the IPv4 packet's protocol and reads the receive buffer, the second picks
 * it by interface type and reads RawMsg, the bytes from offset 44 to the datagram's end. The
 * record is inserted only after both passes let it through. The table cases cover the choice of
 * decoder and the limits of each range; the tests after them cover insert errors and the handling
 * around the flow.
 */
#include "nimbrel/flow/flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/wire/trace_datagram.h"
#include "test/lib/wire/datagram_builder.h"
#include "test/nimbrel/flow/recording_flow_actions.h"
#include "test/support/captured_log.h"

namespace nimbrel {
namespace {

using testing::CapturedLog;
using testing::countingBytes;
using testing::DatagramBuilder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordedCall;
using testing::RecordingFlowActions;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// Must match the bytes that the FlowTest body writes into the datagram, as the expected calls
// carry this value.
constexpr std::int64_t kTs = 0x1234;

RecordedCall ngap(const Bytes& packet) { return {"ngap", kTs, packet, {}}; }
RecordedCall pfcp(const Bytes& packet) { return {"pfcp", kTs, packet, {}}; }
// HTTP calls are expected with time 0, not kTs. A packet without a DATA frame gives an empty
// payload.
RecordedCall http(const Bytes& headerBlock, const Bytes& payload = {}) {
  return {"http", 0, headerBlock, payload};
}
// The stored bytes start at the IPv4 header, offset 44, and end with the datagram, so the trace
// header is not among them.
RecordedCall insert(const DatagramBuilder& d) { return {"insert", kTs, d.from(44), {}}; }

// Writes bytes as the dataInfo log line shows them: {1, 2, 3} becomes "[1 2 3]". It spares the
// long cases a literal of nearly two thousand numbers.
std::string byteListText(const Bytes& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += (i ? " " : "") + std::to_string(bytes[i]);
  }
  return text + "]";
}

// One datagram and all that handling it should leave behind. build changes the default datagram,
// and calls is given the finished one, so expectations can quote its bytes instead of repeating
// them.
struct FlowCase {
  const char* name;
  std::function<void(DatagramBuilder&)> build;
  std::vector<int> statuses;       // the decoders' answers in call order, then 0
  std::vector<std::string> lines;  // the lines after the two context lines
  // The calls of the actions, some of which carry the datagram's bytes.
  std::function<std::vector<RecordedCall>(const DatagramBuilder&)> calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure, not
// a dump of the struct's bytes.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowTest, DecodesAndStores) {
  const FlowCase& c = GetParam();
  DatagramBuilder d;
  // Bytes 36 and 37 hold kTs, high byte first. This comes before build, so a case could still
  // replace them.
  d.bytes(30, {0, 0, 0, 0, 0, 0, 0x12, 0x34});
  c.build(d);
  CapturedLog log;
  RecordingFlowActions actions;
  // Once these answers are used up, further decoder calls get 0, so an empty list means that every
  // decoding succeeds.
  actions.statuses.assign(c.statuses.begin(), c.statuses.end());

  handleDatagram(d.view(), d.n(), actions);

  std::vector<std::string> messages = log.Messages();
  // Stops the test here if a context line is missing; the indexing and the erase below need both.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_THAT(messages[0], StartsWith("debug|ext info "));
  EXPECT_THAT(messages[1], StartsWith("debug|info "));
  messages.erase(messages.begin(), messages.begin() + 2);
  EXPECT_EQ(messages, c.lines);
  // Compares the whole list, so an extra call, a missing one or a changed order fails as well as
  // wrong bytes.
  EXPECT_EQ(actions.calls, c.calls(d));
}

using Lines = std::vector<std::string>;
using Calls = std::vector<RecordedCall>;

INSTANTIATE_TEST_SUITE_P(
    Passes, FlowTest,
    ::testing::Values(
        // The NGAP dissector runs twice: the whole packet, then the NGAP message alone.
        FlowCase{"SctpNgapWithInterfaceType1",
                 [](DatagramBuilder& d) {
                   // The chunk length is 16 + 5 = 21, and the logged 5 is what remains without the
                   // 16 bytes of chunk header. Protocol identifier 60 makes the first pass decode
                   // the packet.
                   d.ifType(1).sctp(60, {1, 2, 3, 4, 5});
                 },
                 {},
                 Lines{"debug|dat len 5 60", "debug|dataInfo [1 2 3 4 5]"},
                 [](auto& d) {
                   // User data starts at datagram offset 92, which is 48 in RawMsg; that is where
                   // the second pass takes the message from.
                   return Calls{ngap(d.from(44)), ngap({1, 2, 3, 4, 5}), insert(d)};
                 }},
        FlowCase{"SctpOtherProtocolIdOnlyDecodedByInterfaceType",
                 [](DatagramBuilder& d) {
                   // With identifier 46 the first pass logs the length but decodes nothing, so the
                   // one NGAP call belongs to the second pass.
                   d.ifType(2).sctp(46, {1, 2, 3});
                 },
                 {},
                 Lines{"debug|dat len 3 46"},
                 [](auto& d) {
                   return Calls{ngap({1, 2, 3}), insert(d)};
                 }},
        FlowCase{"TcpWithOneFrame",
                 [](DatagramBuilder& d) {
                   // The logged numbers are the IPv4 total length 107 - 44 = 63, the TCP payload
                   // 63 - 52 = 11 and the header block's 2 bytes. The frame header's 9 bytes and
                   // the block fill those 11, so no second frame is looked for.
                   d.ifType(7).http2({0x82, 0x86});
                 },
                 {},
                 Lines{"debug|HTTP 63 11 2"},
                 [](auto& d) {
                   return Calls{http({0x82, 0x86}), http({0x82, 0x86}), insert(d)};
                 }},
        FlowCase{"TcpWithHeadersAndData",
                 [](DatagramBuilder& d) {
                   // Here the TCP payload is 74 - 52 = 22 bytes: 9 + 1 for the HEADERS frame and 9
                   // + 3 for the DATA frame. Each pass finds the DATA frame for itself, hence two
                   // datlen lines.
                   d.ifType(0).http2({0x82}, {7, 8, 9});
                 },
                 {},
                 Lines{"debug|HTTP 74 22 1", "debug|HTTP datlen 3", "debug|HTTP datlen 3"},
                 [](auto& d) {
                   return Calls{http({0x82}, {7, 8, 9}), http({0x82}, {7, 8, 9}), insert(d)};
                 }},
        FlowCase{"OtherProtocolOnlyDecodedByInterfaceType",
                 [](DatagramBuilder& d) {
                   // protocol(1) has to follow udp(), which sets 17. The first pass then finds
                   // nothing to decode, while the message stays in place for the second.
                   d.ifType(4).udp({5, 6}).protocol(1);
                 },
                 {},
                 Lines{},
                 [](auto& d) {
                   return Calls{pfcp({5, 6}), insert(d)};
                 }},
        FlowCase{"UdpPfcpWithInterfaceType4",
                 [](DatagramBuilder& d) {
                   d.ifType(4).udp({5, 6});
                 },
                 {},
                 Lines{},
                 [](auto& d) {
                   // The first call gets the packet with its IPv4 and UDP headers, the second only
                   // what follows those 28 bytes.
                   return Calls{pfcp(d.from(44)), pfcp({5, 6}), insert(d)};
                 }},
        FlowCase{"TcpWithInterfaceType4",
                 [](DatagramBuilder& d) { d.ifType(4).http2({0x82}); },
                 {},
                 Lines{"debug|HTTP 62 10 1"},
                 [](auto& d) {
                   // The passes choose independently: TCP leads the first to HTTP, and interface
                   // type 4 leads the second to PFCP. The second takes its bytes from RawMsg
                   // offset 28 whatever is there, here the inside of the TCP header.
                   return Calls{http({0x82}), pfcp(d.from(72)), insert(d)};
                 }},
        FlowCase{"FirstNgapPassFails",
                 [](DatagramBuilder& d) { d.ifType(1).sctp(60, {1}); },
                 {-1},
                 Lines{"debug|dat len 1 60", "debug|dataInfo [1]", "error|Decode message error"},
                 [](auto& d) { return Calls{ngap(d.from(44))}; }},
        FlowCase{"FirstHttpPassFails",
                 [](DatagramBuilder& d) { d.ifType(7).http2({0xFF}); },
                 {-1},
                 Lines{"debug|HTTP 62 10 1", "error|Decode message error"},
                 [](auto&) { return Calls{http({0xFF})}; }},
        // Only a negative status fails the first pass.
        FlowCase{"FirstPassPositiveStatusGoesOn",
                 [](DatagramBuilder& d) { d.ifType(4).udp({5}); },
                 {1},
                 Lines{},
                 [](auto& d) {
                   // The status 1 answers the first call only; the second pass gets 0, so the
                   // record is stored.
                   return Calls{pfcp(d.from(44)), pfcp({5}), insert(d)};
                 }},
        FlowCase{"SecondPassFails",
                 [](DatagramBuilder& d) { d.ifType(1).sctp(60, {1}); },
                 {0, -1},
                 Lines{"debug|dat len 1 60", "debug|dataInfo [1]"},
                 [](auto& d) {
                   // The failing second pass ends the flow before the insert. Unlike a failure in
                   // the first pass, it adds no "Decode message error" line.
                   return Calls{ngap(d.from(44)), ngap({1})};
                 }},
        // Any status other than 0 fails the second pass.
        FlowCase{"SecondPassPositiveStatusStoresNothing",
                 [](DatagramBuilder& d) { d.ifType(4).udp({5}); },
                 {0, 1},
                 Lines{},
                 [](auto& d) {
                   return Calls{pfcp(d.from(44)), pfcp({5})};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Ranges that lie outside the bytes a pass may read: the receive buffer for the first pass,
// RawMsg for the second.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FlowTest,
    ::testing::Values(
        // Total length 40 wraps P to 65524, so a second frame is looked for: inside the receive
        // buffer it reads as zero length, but RawMsg ends right after the header block.
        FlowCase{"TotalLengthBelowTheHeadersWraps",
                 [](DatagramBuilder& d) {
                   // The payload length is 40 - 52 = -12, which becomes 65536 - 12 = 65524 in 16
                   // bits. The second frame's length is read at offset 111, or 67 in RawMsg. u16
                   // must follow http2, which writes the true total length of 66.
                   d.ifType(7).http2({1, 2, 3, 4, 5}).u16(46, 40);
                 },
                 {},
                 Lines{"debug|HTTP 40 65524 5", "debug|HTTP datlen 0",
                       "error|HTTP/2 DATA frame length of 2 bytes at offset 67 runs past "
                       "the 66 bytes available"},
                 [](auto&) {
                   // The one call is the first pass's. The second stops at the range error before
                   // it decodes, so nothing is inserted.
                   return Calls{http({1, 2, 3, 4, 5})};
                 }},
        FlowCase{"ChunkLengthBelowTheHeaderWraps",
                 [](DatagramBuilder& d) {
                   // 10 - 16 = -6 wraps to 65530 in 16 bits. The range check then refuses it, as
                   // 92 + 65530 is far beyond the 2048-byte buffer.
                   d.ifType(1).sctp(60, {1, 2}).u16(78, 10);
                 },
                 {},
                 Lines{"debug|dat len 65530 60",
                       "error|SCTP user data of 65530 bytes at offset 92 runs past the "
                       "2048 bytes available",
                       "error|Decode message error"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"SctpUserDataPastTheBuffer",
                 [](DatagramBuilder& d) { d.sctp(60, {1}).u16(78, 16 + 1957).size(2048); },
                 {},
                 Lines{"debug|dat len 1957 60",
                       "error|SCTP user data of 1957 bytes at offset 92 runs past the "
                       "2048 bytes available",
                       "error|Decode message error"},
                 [](auto&) { return Calls{}; }},
        FlowCase{
            "SctpUserDataUpToTheBuffersEnd",
            [](DatagramBuilder& d) { d.ifType(1).sctp(60, countingBytes(1956)); },
            {},
            Lines{"debug|dat len 1956 60", "debug|dataInfo " + byteListText(countingBytes(1956))},
            [](auto& d) {
              // The largest user data that fits: 92 + 1956 = 2048. One byte more is refused in the
              // case before this one.
              return Calls{ngap(d.from(44)), ngap(countingBytes(1956)), insert(d)};
            }},
        FlowCase{"HeaderBlockPastTheBuffer",
                 [](DatagramBuilder& d) {
                   // One byte too many: 105 + 1944 = 2049. The total length 2005 is 52 + 9 + 1944,
                   // so the lengths agree with each other and only the buffer's end is crossed.
                   d.ifType(7).protocol(6).u16(46, 2005).u16(97, 1944).size(2048);
                 },
                 {},
                 Lines{"debug|HTTP 2005 1953 1944",
                       "error|HTTP/2 header block of 1944 bytes at offset 105 runs past "
                       "the 2048 bytes available",
                       "error|Decode message error"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"HeaderBlockUpToTheBuffersEnd",
                 [](DatagramBuilder& d) { d.ifType(7).http2(countingBytes(1943)); },
                 {},
                 Lines{"debug|HTTP 2004 1952 1943"},
                 [](auto& d) {
                   // The block ends exactly at the buffer's end, 105 + 1943 = 2048, and both
                   // passes can read all of it.
                   return Calls{http(countingBytes(1943)), http(countingBytes(1943)), insert(d)};
                 }},
        FlowCase{"DataFrameLengthPastTheBuffer",
                 [](DatagramBuilder& d) {
                   // The block ends at 2046, and 9 + 1941 = 1950 is less than the payload's 1952,
                   // so a second frame is looked for. Its two length bytes would be at 2047 and
                   // 2048, and the last one is outside the buffer.
                   d.ifType(7).protocol(6).u16(46, 2004).u16(97, 1941).size(2048);
                 },
                 {},
                 Lines{"debug|HTTP 2004 1952 1941",
                       "error|HTTP/2 DATA frame length of 2 bytes at offset 2047 runs "
                       "past the 2048 bytes available",
                       "error|Decode message error"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"DataPayloadPastTheBuffer",
                 [](DatagramBuilder& d) {
                   // After a 10-byte block the DATA length is at 116 and its payload at 105 + 10 +
                   // 9 = 124. 124 + 1925 = 2049, one byte past the buffer.
                   d.ifType(7).protocol(6).u16(46, 2004).u16(97, 10).u16(116, 1925).size(2048);
                 },
                 {},
                 Lines{"debug|HTTP 2004 1952 10",
                       "error|HTTP/2 DATA payload of 1925 bytes at offset 124 runs past "
                       "the 2048 bytes available",
                       "error|Decode message error"},
                 [](auto&) { return Calls{}; }},
        FlowCase{
            "DataPayloadUpToTheBuffersEnd",
            [](DatagramBuilder& d) { d.ifType(7).http2({1}, countingBytes(1933)); },
            {},
            Lines{"debug|HTTP 2004 1952 1", "debug|HTTP datlen 1933", "debug|HTTP datlen 1933"},
            [](auto& d) {
              // With a 1-byte block the DATA payload starts at 115, and 115 + 1933 = 2048 just
              // fits.
              return Calls{http({1}, countingBytes(1933)), http({1}, countingBytes(1933)),
                           insert(d)};
            }},
        // From here on the first pass decodes nothing (IPv4 protocol 1).
        FlowCase{"NgapMessageBeforeItsOffset",
                 [](DatagramBuilder& d) { d.ifType(2).protocol(1).size(44 + 47); },
                 {},
                 Lines{"error|NGAP message at offset 48 runs past the 47 bytes available"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"NgapMessageEmpty",
                 [](DatagramBuilder& d) { d.ifType(1).protocol(1).size(92); },
                 {},
                 Lines{},
                 [](auto& d) {
                   // RawMsg is 92 - 44 = 48 bytes long, so the message starts right at its end.
                   // That counts as an empty message, which is still decoded and stored; one byte
                   // less is an error.
                   return Calls{ngap({}), insert(d)};
                 }},
        FlowCase{"PfcpMessageBeforeItsOffset",
                 [](DatagramBuilder& d) { d.ifType(4).protocol(1).size(44 + 27); },
                 {},
                 Lines{"error|PFCP message at offset 28 runs past the 27 bytes available"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"PfcpMessageEmpty",
                 [](DatagramBuilder& d) { d.ifType(4).protocol(1).size(72); },
                 {},
                 Lines{},
                 [](auto& d) {
                   // The same limit for PFCP: 72 - 44 = 28 bytes leave an empty message at offset
                   // 28.
                   return Calls{pfcp({}), insert(d)};
                 }},
        FlowCase{"TotalLengthPastRawMsg",
                 [](DatagramBuilder& d) { d.ifType(3).size(44 + 3); },
                 {},
                 Lines{"error|IPv4 total length of 2 bytes at offset 2 runs past the 3 bytes "
                       "available"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"HeadersFrameLengthPastRawMsg",
                 [](DatagramBuilder& d) { d.ifType(3).protocol(1).size(44 + 54); },
                 {},
                 Lines{"error|HTTP/2 HEADERS frame length of 2 bytes at offset 53 runs past the "
                       "54 bytes available"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"HeaderBlockPastRawMsg",
                 [](DatagramBuilder& d) {
                   // 361 = 52 + 9 + 300, so the lengths agree, but the block would need RawMsg to
                   // reach 61 + 300 = 361 and it ends at 120.
                   d.ifType(3).protocol(1).u16(46, 361).u16(97, 300).size(44 + 120);
                 },
                 {},
                 Lines{"error|HTTP/2 header block of 300 bytes at offset 61 runs past the 120 "
                       "bytes available"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"DataFrameLengthPastRawMsg",
                 [](DatagramBuilder& d) {
                   // The payload of 200 - 52 = 148 bytes exceeds the first frame's 19, so a second
                   // one is looked for. Its length takes up offsets 72 and 73 of RawMsg, and 73 is
                   // already past the end.
                   d.ifType(3).protocol(1).u16(46, 200).u16(97, 10).size(44 + 73);
                 },
                 {},
                 Lines{"error|HTTP/2 DATA frame length of 2 bytes at offset 72 runs past the 73 "
                       "bytes available"},
                 [](auto&) { return Calls{}; }},
        FlowCase{"DataPayloadPastRawMsg",
                 [](DatagramBuilder& d) {
                   // protocol(1) keeps the first pass from decoding, so the error comes from the
                   // second pass and its shorter range.
                   d.ifType(3).http2(countingBytes(10), countingBytes(20)).protocol(1);
                   // Cuts one byte off the 100 of RawMsg while the total length field still says
                   // 100. The DATA payload needs offsets 80 to 99, and 99 is now missing.
                   d.size(d.n() - 1);
                 },
                 {},
                 Lines{"error|HTTP/2 DATA payload of 20 bytes at offset 80 runs past the 99 "
                       "bytes available"},
                 [](auto&) { return Calls{}; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks a failing insert at both levels: through handleDatagram, where it shows as a log line,
// and by a direct call, where it is the returned value.
TEST(PutTraceRecordToDBTest, AFailedInsertIsLoggedAndReturned) {
  DatagramBuilder d;
  d.ifType(4).udp({5});
  CapturedLog log;
  RecordingFlowActions actions;
  actions.insertError = Error("Error 1062: Duplicate entry '5' for key 'PRIMARY'");

  handleDatagram(d.view(), d.n(), actions);
  EXPECT_EQ(log.Messages().back(),
            "error|PutTraceRecordToDB: InsertTraceData failed: Error 1062: Duplicate entry '5' "
            "for key 'PRIMARY'");
  // The attempt is recorded among the calls even though it failed.
  EXPECT_EQ(actions.calls.back().action, "insert");

  // The result carries the insert's error; the next datagram is handled as usual.
  auto parsed = parseTraceDatagram(d.view(), d.n());
  // std::get throws if parsing did not yield a TraceDatagram, which fails the test. record refers
  // into parsed, so parsed must outlive it.
  TraceData& record = std::get<TraceDatagram>(parsed).record;
  EXPECT_EQ(PutTraceRecordToDB(record, actions), actions.insertError);
  actions.insertError.reset();
  EXPECT_EQ(PutTraceRecordToDB(record, actions), std::nullopt);
  // Two inserts failed and one succeeded, so a single entry shows that inserted holds only the
  // successful one.
  ASSERT_EQ(actions.inserted.size(), 1u);
  EXPECT_EQ(actions.inserted[0], record);
}

TEST(PutTraceRecordToDBTest, AFailedSecondPassReturnsNoErrorAndStoresNothing) {
  DatagramBuilder d;
  d.ifType(1).sctp(60, {1});
  auto parsed = parseTraceDatagram(d.view(), d.n());
  TraceData& record = std::get<TraceDatagram>(parsed).record;
  CapturedLog log;
  RecordingFlowActions actions;
  // The direct call skips the first pass, so this first answer goes to the second pass.
  actions.statuses = {-1};
  // An empty result therefore does not prove that the record was stored; it only says that no
  // insert failed.
  EXPECT_EQ(PutTraceRecordToDB(record, actions), std::nullopt);
  EXPECT_THAT(actions.inserted, IsEmpty());
  EXPECT_THAT(log.Messages(), IsEmpty());
}

// The handling around the flow: what the parser and the chain walk add.
class HandleDatagramTest : public ::testing::Test {
 protected:
  // Passes the builder's own length along with the full buffer view, so a test can make the
  // datagram end before the bytes it has set.
  void handle(const DatagramBuilder& d) { handleDatagram(d.view(), d.n(), actions); }

  // GoogleTest builds a new fixture for each test, so lines and calls do not carry over.
  CapturedLog log;
  RecordingFlowActions actions;
};

TEST_F(HandleDatagramTest, TraceDatagramLogsItsContextAndAddressing) {
  DatagramBuilder d;
  // An 11-digit IMSI leaves four zero bytes in its 15-byte field, which the log shows as 0 in the
  // list and as \x00 in the text.
  d.imsi("46000123456").ifType(4).byte(29, 200).byte(30, 3).udp({1}).protocol(1);
  handle(d);
  EXPECT_THAT(log.Messages(),
              ElementsAre("debug|ext info [52 54 48 48 48 49 50 51 52 53 54 0 0 0 0 4 200 3] "
                          "46000123456\\x00\\x00\\x00\\x00 4 200 3",
                          "debug|info 10.0.0.1:80 10.0.0.2:8080"));
  // Must stop the test on an empty list, as the next line reads the first entry.
  ASSERT_EQ(actions.inserted.size(), 1u);
  EXPECT_EQ(actions.inserted[0].SrcAddr, "10.0.0.1:80");
}

// The IMSI is the sender's text: a line feed in it must not start a line of its own.
TEST_F(HandleDatagramTest, ControlBytesAndBackslashesOfTheImsiAreEscaped) {
  DatagramBuilder d;
  // The backslash of the input is doubled in the log, so a literal \x in the IMSI cannot be
  // confused with an escaped byte.
  d.imsi("1\n[zelm]\\x\r\x7f").ifType(4).byte(29, 200).byte(30, 3).udp({1}).protocol(1);
  handle(d);
  ASSERT_FALSE(log.Messages().empty());
  EXPECT_THAT(log.Messages()[0],
              ::testing::EndsWith(" 1\\n[zelm]\\\\x\\r\\x7f\\x00\\x00\\x00 4 200 3"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line each: " << line;
  }
}

TEST_F(HandleDatagramTest, WithoutTheEFlagNothingHappensAtAll) {
  DatagramBuilder d;
  // 0x30 is the default 0x34 without the bit 0x04, the E flag.
  d.byte(0, 0x30).byte(12, 0);  // a walk would log the zero length
  handle(d);
  EXPECT_THAT(log.Messages(), IsEmpty());
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(HandleDatagramTest, OtherFirstExtensionHeaderOnlyWalksTheChain) {
  DatagramBuilder d;
  // The zero length gives the walk something to report; with the default length of 8 it would end
  // silently at byte 43.
  d.byte(11, 0x85).byte(12, 0);
  handle(d);
  EXPECT_THAT(log.Messages(), ElementsAre("error|error, extLen is zero"));
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(HandleDatagramTest, NoExtensionHeaderTypeDoesNothing) {
  DatagramBuilder d;
  // The zero length is set on purpose: it would be logged if type 0 did not stop the walk first.
  d.byte(11, 0).byte(12, 0);
  handle(d);
  EXPECT_THAT(log.Messages(), IsEmpty());
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(HandleDatagramTest, ShortTraceDatagramIsRejectedAndTheChainStillWalked) {
  DatagramBuilder d;
  // One byte short of the 44 that the trace header takes up, so this is the longest datagram still
  // refused.
  d.size(43);
  handle(d);
  EXPECT_THAT(log.Messages(),
              ElementsAre("error|trace datagram too short: 43 bytes, need at least 44"));
  EXPECT_THAT(actions.calls, IsEmpty());

  log.Clear();
  // Must come after the first handling, whose walk needed the length of 8 to end without a message
  // of its own.
  d.byte(12, 0);
  handle(d);
  EXPECT_THAT(log.Messages(),
              ElementsAre("error|trace datagram too short: 43 bytes, need at least 44",
                          "error|error, extLen is zero"));
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(HandleDatagramTest, ZeroLengthIsReportedAfterTheFlowAndTheRecordIsStillStored) {
  DatagramBuilder d;
  // Identifier 46 leaves the decoding to the default interface type 1. The zero length affects
  // only the walk, which runs after the record is stored.
  d.byte(12, 0).sctp(46, {1, 2, 3});
  handle(d);
  EXPECT_THAT(log.Messages(), ElementsAre(StartsWith("debug|ext info "), StartsWith("debug|info "),
                                          "debug|dat len 3 46", "error|error, extLen is zero"));
  EXPECT_EQ(actions.inserted.size(), 1u);
}

TEST_F(HandleDatagramTest, ChainLandingOnTheLastByteOfAShortDatagram) {
  DatagramBuilder d;
  // byte 43 is set first and survives size(44), which clears from 44 on. RawMsg is then empty, so
  // the second pass fails at offset 48, while the walk moves on to offset 44 and reads zero.
  d.byte(43, 0x85).size(44);
  handle(d);
  EXPECT_THAT(log.Messages(),
              ElementsAre(StartsWith("debug|ext info "), StartsWith("debug|info "),
                          "error|NGAP message at offset 48 runs past the 0 bytes available",
                          "error|error, extLen is zero"));
  EXPECT_THAT(actions.calls, IsEmpty());
}

}  // namespace
}  // namespace nimbrel
