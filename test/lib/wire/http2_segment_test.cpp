// The TCP segment of an HTTP/2 trace datagram and what its frames do to the sender's HPACK table.
#include "lib/wire/http2_segment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tracegen/packets.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;

constexpr std::uint8_t kData = 0x0;
constexpr std::uint8_t kHeaders = 0x1;
constexpr std::uint8_t kPushPromise = 0x5;
constexpr std::uint8_t kContinuation = 0x9;
// Flags are bits of their own and may be combined with |; the value 0x1 also means HEADERS, but in
// the type field.
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kPadded = 0x8;
constexpr std::uint8_t kPriority = 0x20;

// length counts the payload alone. The frame header adds 9 bytes, so a length of 20 makes a frame
// of 29 bytes. The payload is filler on stream 1.
Bytes frame(std::uint8_t type, std::uint8_t flags, std::size_t length) {
  return tracegen::http2Frame(type, flags, 1, Bytes(length, 0x82));
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One segment and what the walk must say about it. payloadLength may be less than payload.size(),
// which cuts a frame at the segment's end, or more, which stands for a datagram that holds less
// than the whole segment.
struct WalkCase {
  const char* what;
  Bytes payload;
  std::size_t payloadLength;  // P; the datagram holds min(P, payload.size()) bytes
  // Bytes at the segment's start that still belong to a frame begun in an earlier one; the walk
  // skips them before it looks for a frame header.
  std::uint32_t carriedIn;
  // HPACK keeps one table per direction of a connection and header blocks change it, so a block
  // that cannot be followed leaves the table's state unknown.
  TableChange change;
  // Bytes of the last frame still to come, to be passed as carriedIn for the next segment.
  std::uint32_t carryOver;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// its raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

class WalkHttp2FramesTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkHttp2FramesTest, TellsWhatTheFramesDoToTheTable) {
  const WalkCase& c = GetParam();
  Http2Segment segment;
  segment.payloadLength = static_cast<std::uint16_t>(c.payloadLength);
  // first() must not be asked for more bytes than there are, hence the minimum. The span points
  // into the test parameter, which outlives the walk.
  segment.payload =
      std::span<const std::uint8_t>(c.payload).first(std::min(c.payload.size(), c.payloadLength));
  const SegmentFrames frames = walkHttp2Frames(segment, c.carriedIn);
  EXPECT_EQ(frames.change, c.change);
  EXPECT_EQ(frames.carryOver, c.carryOver);
}

// With their headers these frames take 29 and 39 bytes, 68 together; the lengths in the cases
// below build on that.
const Bytes kHeadersFrame = frame(kHeaders, kEndHeaders, 20);
const Bytes kDataFrame = frame(kData, kEndStream, 30);

// A block counts as followed when it is the segment's one HEADERS frame, stands at the very start,
// is complete and carries neither padding nor priority fields. DATA may follow and may be cut: 58
// of 68 bytes leave a carry-over of 10. Within a long frame the carry just shrinks, from 100 to 60
// after 40 bytes. Even an unknown result reports a carry where the frame's length is known:
// HEADERS cut at 20 of 29 bytes leaves 9. It is 0 when the frame header itself is cut or the
// datagram lacks payload bytes.
INSTANTIATE_TEST_SUITE_P(
    Segments, WalkHttp2FramesTest,
    ::testing::Values(WalkCase{"a HEADERS frame", kHeadersFrame, 29, 0, TableChange::kOneBlock, 0},
                      WalkCase{"HEADERS and DATA", join({kHeadersFrame, kDataFrame}), 68, 0,
                               TableChange::kOneBlock, 0},
                      WalkCase{"HEADERS with END_STREAM too",
                               frame(kHeaders, kEndHeaders | kEndStream, 5), 14, 0,
                               TableChange::kOneBlock, 0},
                      WalkCase{"DATA alone", kDataFrame, 39, 0, TableChange::kNone, 0},
                      WalkCase{"an empty payload", {}, 0, 0, TableChange::kNone, 0},
                      WalkCase{"HEADERS and a DATA frame the next segment ends",
                               join({kHeadersFrame, kDataFrame}), 58, 0, TableChange::kOneBlock,
                               10},
                      WalkCase{"the end of a DATA frame, then DATA",
                               join({Bytes(7, 0x41), kDataFrame}), 46, 7, TableChange::kNone, 0},
                      WalkCase{"the middle of a long frame", Bytes(40, 0x41), 40, 100,
                               TableChange::kNone, 60},
                      WalkCase{"a frame ending exactly with the segment", Bytes(40, 0x41), 40, 40,
                               TableChange::kNone, 0},
                      // cannot be followed
                      WalkCase{"HEADERS after the end of an earlier frame: the passes take the "
                               "wrong bytes",
                               join({Bytes(7, 0x41), kHeadersFrame}), 36, 7, TableChange::kUnknown,
                               0},
                      WalkCase{"HEADERS without END_HEADERS", frame(kHeaders, 0, 20), 29, 0,
                               TableChange::kUnknown, 0},
                      WalkCase{"padded HEADERS", frame(kHeaders, kEndHeaders | kPadded, 20), 29, 0,
                               TableChange::kUnknown, 0},
                      WalkCase{"HEADERS with priority fields",
                               frame(kHeaders, kEndHeaders | kPriority, 20), 29, 0,
                               TableChange::kUnknown, 0},
                      WalkCase{"two HEADERS frames", join({kHeadersFrame, kHeadersFrame}), 58, 0,
                               TableChange::kUnknown, 0},
                      WalkCase{"HEADERS after DATA", join({kDataFrame, kHeadersFrame}), 68, 0,
                               TableChange::kUnknown, 0},
                      WalkCase{"HEADERS and CONTINUATION",
                               join({frame(kHeaders, 0, 4), frame(kContinuation, kEndHeaders, 4)}),
                               26, 0, TableChange::kUnknown, 0},
                      WalkCase{"PUSH_PROMISE", frame(kPushPromise, kEndHeaders, 8), 17, 0,
                               TableChange::kUnknown, 0},
                      WalkCase{"HEADERS the next segment ends", kHeadersFrame, 20, 0,
                               TableChange::kUnknown, 9},
                      WalkCase{"a segment longer than the datagram holds", kHeadersFrame, 40, 0,
                               TableChange::kUnknown, 0},
                      WalkCase{"a frame header the segment ends", join({kDataFrame, Bytes(4, 0)}),
                               43, 0, TableChange::kUnknown, 0},
                      WalkCase{"HEADERS of 65,536 bytes or more: the passes read two length bytes",
                               [] {
                                 Bytes f = frame(kHeaders, kEndHeaders, 20);
                                 // Sets the highest of the three length bytes, so the length
                                 // becomes 65536 + 20 while the last two bytes still say 20. With
                                 // the header the frame needs 65565 bytes; 29 are here, which
                                 // leaves 65536 to carry.
                                 f[0] = 1;
                                 return f;
                               }(),
                               29, 0, TableChange::kUnknown, 65536}));

TEST(ReadHttp2SegmentTest, ReadsConnectionSequenceAndPayload) {
  const tracegen::Endpoints endpoints{{10, 1, 2, 3}, {192, 168, 0, 9}, 41000, 8080};
  const Bytes frames = join({kHeadersFrame, kDataFrame});
  // The sequence number has its top bit set and lies within 68 bytes of wrapping; it must come
  // back unchanged, neither sign-extended nor advanced by the payload.
  const Bytes packet = tracegen::tcpPacket(endpoints, frames, 0xFFFFFFF0);
  const Bytes datagram = tracegen::buildTraceDatagram({}, packet);
  ReceiveBuffer buffer{};
  std::copy(datagram.begin(), datagram.end(), buffer.begin());

  // The buffer is larger than the datagram, so the size passed here alone marks where the datagram
  // ends.
  const Http2Segment segment = readHttp2Segment(buffer, datagram.size());
  EXPECT_EQ(segment.connection, (ConnectionKey{0x0A010203, 0xC0A80009, 41000, 8080}));
  EXPECT_EQ(segment.sequence, 0xFFFFFFF0);
  EXPECT_EQ(segment.payloadLength, frames.size());
  EXPECT_THAT(segment.payload, ElementsAreArray(frames));

  // Bytes past the datagram are not payload, though the buffer reads them as zero.
  const Http2Segment cut = readHttp2Segment(buffer, datagram.size() - 10);
  // The length comes from the packet's own headers and stays 68, while the view shrinks to the 58
  // bytes present. That difference is how the walk recognises an incomplete segment.
  EXPECT_EQ(cut.payloadLength, frames.size());
  EXPECT_THAT(cut.payload, ElementsAreArray(frames.begin(), frames.end() - 10));
  // Fifty bytes end before the TCP payload begins, so the view must be empty and its size must not
  // underflow.
  EXPECT_TRUE(readHttp2Segment(buffer, 50).payload.empty());

  // The reverse direction is another key.
  const tracegen::Endpoints reverse{endpoints.destination, endpoints.source, 8080, 41000};
  const Bytes answer = tracegen::buildTraceDatagram({}, tracegen::tcpPacket(reverse, frames));
  std::copy(answer.begin(), answer.end(), buffer.begin());
  // Addresses and ports both change places, so each direction has its own key, as its separate
  // HPACK table requires.
  EXPECT_EQ(readHttp2Segment(buffer, answer.size()).connection,
            (ConnectionKey{0xC0A80009, 0x0A010203, 8080, 41000}));
}

}  // namespace
}  // namespace nimbrel
