// The TCP segment of an HTTP/2 trace datagram and the walk over its frames.
#include "lib/wire/http2_segment.h"

#include <algorithm>

#include "lib/wire/byte_reader.h"
#include "lib/wire/trace_format.h"

namespace nimbrel {
namespace {

// Frame types (RFC 9113 section 6) whose payload holds (part of) a header block.
constexpr std::uint8_t kFrameHeaders = 0x1;
constexpr std::uint8_t kFramePushPromise = 0x5;
constexpr std::uint8_t kFrameContinuation = 0x9;
// HEADERS flags.
constexpr std::uint8_t kFlagEndHeaders = 0x4;
// Either flag puts other fields into the payload next to the header block, so the payload is no
// longer the block alone.
constexpr std::uint8_t kFlagPadded = 0x8;
constexpr std::uint8_t kFlagPriority = 0x20;

bool carriesHeaderBlock(std::uint8_t type) {
  return type == kFrameHeaders || type == kFramePushPromise || type == kFrameContinuation;
}

// Offsets count from the carried packet's first byte; the framing size is added here, and a field
// outside the buffer fails to compile.
template <std::size_t Offset, std::size_t Width>
std::uint64_t packetField(ReceiveView buffer) {
  return fixedBigEndian<kTraceFramingSize + Offset, Width>(buffer);
}

}  // namespace

// The header fields are read at fixed offsets whatever n is; n limits only the payload view.
Http2Segment readHttp2Segment(ReceiveView buffer, std::size_t n) {
  n = std::min(n, buffer.size());
  Http2Segment segment;
  segment.connection = {
      static_cast<std::uint32_t>(packetField<kIpSourceAddressOffset, kIpAddressSize>(buffer)),
      static_cast<std::uint32_t>(packetField<kIpDestinationAddressOffset, kIpAddressSize>(buffer)),
      static_cast<std::uint16_t>(packetField<kSourcePortOffset, 2>(buffer)),
      static_cast<std::uint16_t>(packetField<kDestinationPortOffset, 2>(buffer))};
  segment.sequence = static_cast<std::uint32_t>(packetField<kTcpSequenceOffset, 4>(buffer));
  // Wraps in 16 bits like readHttp2Lengths, so both agree on the payload length even for a total
  // below 52.
  segment.payloadLength = static_cast<std::uint16_t>(packetField<kIpTotalLengthOffset, 2>(buffer) -
                                                     kIpAndTcpHeaderSize);
  constexpr std::size_t kPayloadAt = kTraceFramingSize + kIpAndTcpHeaderSize;
  const std::size_t held = n > kPayloadAt ? n - kPayloadAt : 0;
  // The start is clamped to n, so a datagram that ends inside the headers gives an empty view
  // instead of an invalid range.
  segment.payload =
      buffer.subspan(std::min(n, kPayloadAt), std::min<std::size_t>(held, segment.payloadLength));
  return segment;
}

SegmentFrames walkHttp2Frames(const Http2Segment& segment, std::uint32_t carriedIn) {
  const std::size_t length = segment.payloadLength;
  // The whole segment lies inside the earlier frame: 5000 bytes carried into a segment of 1400
  // leave 3600. A segment without payload also returns here, with carriedIn unchanged. If that
  // frame held a header block, the segment where it began was already reported as kUnknown.
  if (carriedIn >= length)
    return {TableChange::kNone, carriedIn - static_cast<std::uint32_t>(length)};
  const ByteReader bytes(segment.payload);
  SegmentFrames result;
  bool firstIsWholeHeaders = false;
  std::size_t headerBlocks = 0;
  // The walk runs over the stated length, not the bytes held, so a datagram cut short fails at the
  // next frame header it lacks.
  for (std::size_t at = carriedIn; at < length;) {
    auto lengthHigh = bytes.U8(at, "frame length");
    auto lengthLow = bytes.U16(at + 1, "frame length");
    auto type = bytes.U8(at + 3, "frame type");
    auto flags = bytes.U8(at + 4, "frame flags");
    if (at + kHttp2FrameHeaderSize > length || !lengthHigh || !lengthLow || !type || !flags) {
      return {TableChange::kUnknown, 0};
    }
    const std::size_t payloadLength = (std::size_t{*lengthHigh} << 16) | *lengthLow;
    const std::size_t end = at + kHttp2FrameHeaderSize + payloadLength;
    if (carriesHeaderBlock(*type)) {
      // A later block overwrites firstIsWholeHeaders, but the count is then above 1 and the result
      // is kUnknown anyway.
      ++headerBlocks;
      // The decode passes take the block as the first frame's payload, of a 16-bit length.
      firstIsWholeHeaders = at == 0 && *type == kFrameHeaders && *lengthHigh == 0 &&
                            (*flags & kFlagEndHeaders) != 0 &&
                            (*flags & (kFlagPadded | kFlagPriority)) == 0 &&
                            end <= segment.payload.size();
    }
    // Only the last frame can pass the end: a payload of 200 at offset 0 in a segment of 100 ends
    // at 209 and carries over 109.
    if (end > length) result.carryOver = static_cast<std::uint32_t>(end - length);
    at = end;
  }
  if (headerBlocks == 0) {
    result.change = TableChange::kNone;
  } else if (headerBlocks == 1 && firstIsWholeHeaders) {
    result.change = TableChange::kOneBlock;
  } else {
    result.change = TableChange::kUnknown;
  }
  return result;
}

}  // namespace nimbrel
