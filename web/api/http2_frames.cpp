/*
 * Lists the HTTP/2 frames in a carried packet, and finds and decodes its header block. http2Frames
 * is a lenient walk for display that also shows a frame cut off by the packet's end.
 * http2HeaderBlock is strict and relies on the shared wire readers, so that its block can go to
 * decodeHeaderFields, which changes the decoder's table. Blocks of one connection must therefore
 * be decoded in order.
 */
#include "web/api/http2_frames.h"

#include <fmt/format.h>

#include <array>

#include "lib/wire/byte_reader.h"
#include "lib/wire/decode_passes.h"
#include "lib/wire/http2_segment.h"
#include "lib/wire/receive_buffer.h"
#include "lib/wire/trace_format.h"

namespace nimbrel::web {
namespace {

// Length (3 bytes), type (1), flags (1) and stream (4).
constexpr std::size_t kFrameHeaderBytes = 9;

}  // namespace

// The payloads returned are views into packet, which must outlive them.
std::vector<Http2Frame> http2Frames(std::span<const std::uint8_t> packet) {
  std::vector<Http2Frame> frames;
  // Byte 9 is the IPv4 protocol; 6 is TCP.
  if (packet.size() < 20 || packet[9] != 6) return frames;
  // Both header lengths are counted in 4-byte words: a low nibble of 5 means 20 bytes.
  const std::size_t ipHeader = (packet[0] & 0x0F) * 4u;
  if (packet.size() < ipHeader + 20) return frames;
  const std::size_t tcpHeader = (packet[ipHeader + 12] >> 4) * 4u;
  const std::size_t totalLength = (std::size_t{packet[2]} << 8) | packet[3];
  // Stops at the IP total length, so padding after it is not read as frames: 60 bytes captured
  // with a total of 52 end at 52.
  const std::size_t end = std::min(packet.size(), std::max(totalLength, ipHeader + tcpHeader));
  std::size_t at = ipHeader + tcpHeader;
  while (at + kFrameHeaderBytes <= end) {
    const std::size_t length =
        (std::size_t{packet[at]} << 16) | (std::size_t{packet[at + 1]} << 8) | packet[at + 2];
    Http2Frame frame;
    frame.type = packet[at + 3];
    frame.flags = packet[at + 4];
    frame.stream = ((std::uint32_t{packet[at + 5]} & 0x7F) << 24) |
                   (std::uint32_t{packet[at + 6]} << 16) | (std::uint32_t{packet[at + 7]} << 8) |
                   packet[at + 8];
    const std::size_t start = at + kFrameHeaderBytes;
    frame.payload = packet.subspan(start, std::min(length, end - start));
    frames.push_back(frame);
    // Moves on by the announced length, not the cut one, so a frame that runs past the end
    // finishes the loop.
    at = start + length;
  }
  return frames;
}

std::string http2FrameName(std::uint8_t type) {
  static constexpr std::array<const char*, 10> kNames = {
      "DATA",         "HEADERS", "PRIORITY", "RST_STREAM",    "SETTINGS",
      "PUSH_PROMISE", "PING",    "GOAWAY",   "WINDOW_UPDATE", "CONTINUATION"};
  if (type < kNames.size()) return kNames[type];
  return fmt::format("type 0x{:02x}", type);
}

std::optional<std::span<const std::uint8_t>> http2HeaderBlock(
    std::span<const std::uint8_t> packet) {
  // A larger packet would not fit in the buffer behind the framing, and the copy below would
  // overrun it.
  if (packet.size() + kTraceFramingSize > kReceiveBufferSize) return std::nullopt;
  ReceiveBuffer buffer{};
  std::copy(packet.begin(), packet.end(), buffer.begin() + kTraceFramingSize);
  const Http2Segment segment = readHttp2Segment(buffer, kTraceFramingSize + packet.size());
  if (walkHttp2Frames(segment, 0).change != TableChange::kOneBlock) return std::nullopt;
  const ByteReader bytes(packet);
  const Checked<Http2Lengths> lengths = readHttp2Lengths(bytes, 0);
  if (!lengths) return std::nullopt;
  const Checked<Http2Frames> frames = readHttp2Frames(bytes, 0, *lengths);
  if (!frames) return std::nullopt;
  return frames->headerBlock;
}

Http2Fields decodeHeaderFields(decode::HpackDecoder& decoder, std::span<const std::uint8_t> block) {
  Http2Fields result;
  decoder.setEmitEnabled(true);
  decoder.setFieldCallback([&result](const decode::HeaderField& field) {
    result.fields.emplace_back(std::string(field.name), std::string(field.value));
  });
  decoder.setUnresolvedCallback(nullptr);
  // endBlock is called only when write succeeded.
  const bool ok = decoder.write(block) == decode::HpackError::kNone &&
                  decoder.endBlock() == decode::HpackError::kNone;
  // The callback refers to the local result, so it must not stay on the decoder, which lives
  // longer.
  decoder.setFieldCallback(nullptr);
  result.unresolved = decoder.unresolvedFields();
  result.cutShort = !decoder.emitEnabled();
  result.decoded = ok;
  if (!ok) result.fields.clear();  // nothing of a block that fails is shown: it may be wrong
  return result;
}

}  // namespace nimbrel::web
