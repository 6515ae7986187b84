// Where the decode passes find their input inside the carried IPv4 packet.
#include "lib/wire/decode_passes.h"

#include <algorithm>

#include "lib/wire/trace_format.h"

namespace nimbrel {

namespace {

// Locates the protocol parts of a carried packet and cuts them out as views. For SCTP, the place
// from findSctpDataChunk goes to readSctpChunk, whose result sctpUserData needs, or straight to
// ngapMessage. For HTTP/2, readHttp2Lengths comes first and its lengths steer readHttp2Frames.
// Stated lengths are taken as they are, even when wrapped, and it is the ByteReader that rejects a
// range outside the bytes.
std::size_t paddedLength(std::size_t length) {
  return (length + kSctpChunkPadding - 1) / kSctpChunkPadding * kSctpChunkPadding;
}

}  // namespace

SctpChunkPlace findSctpDataChunk(std::span<const std::uint8_t> packet) {
  const SctpChunkPlace first;
  // A packet that ends before the first chunk also gets the default place; the later reads then
  // report what is out of range.
  if (packet.size() <= first.at || packet[first.at] == kSctpDataChunkType) return first;
  std::size_t at = first.at;
  // The subtraction cannot wrap: at starts inside the packet, and a step that would reach its end
  // leaves the loop.
  while (packet.size() - at >= kSctpChunkHeaderSize) {
    const std::size_t length = std::size_t{packet[at + kSctpChunkLengthInChunk]} << 8 |
                               packet[at + kSctpChunkLengthInChunk + 1];
    if (packet[at] == kSctpDataChunkType) {
      // A DATA chunk without room for its 16-byte header ends the search, and the first chunk's
      // place is returned.
      if (length < kSctpDataChunkHeaderSize || packet.size() - at < kSctpDataChunkHeaderSize) break;
      // A chunk that states 100 bytes with 60 left in the packet gets 60.
      return {at, std::min(length, packet.size() - at)};
    }
    // A length below the chunk header could leave at where it is, so it ends the walk. A length of
    // 18 moves on by 20.
    if (length < kSctpChunkHeaderSize || paddedLength(length) >= packet.size() - at) break;
    at += paddedLength(length);
  }
  return first;
}

Checked<SctpChunk> readSctpChunk(const ByteReader& bytes, std::size_t packetStart,
                                 const SctpChunkPlace& place) {
  const std::size_t chunkStart = packetStart + place.at;
  auto chunkLength = bytes.U16(chunkStart + kSctpChunkLengthInChunk, "SCTP chunk length");
  if (!chunkLength) return chunkLength.error();
  auto protocolId =
      bytes.U8(chunkStart + kSctpProtocolIdLastByteInChunk, "SCTP payload protocol id");
  if (!protocolId) return protocolId.error();
  // Taken as the first chunk states it, U wraps in 16 bits; found behind others, it is what the
  // packet holds.
  const std::size_t userData = place.heldBytes
                                   ? *place.heldBytes - kSctpDataChunkHeaderSize
                                   : std::size_t{*chunkLength} - kSctpDataChunkHeaderSize;
  // A first chunk that states a length of 10 gives 10 - 16, which becomes 65530 in 16 bits;
  // sctpUserData then asks for that many bytes.
  return SctpChunk{place, static_cast<std::uint16_t>(userData), *protocolId};
}

Checked<std::span<const std::uint8_t>> sctpUserData(const ByteReader& bytes,
                                                    std::size_t packetStart,
                                                    const SctpChunk& chunk) {
  return bytes.Bytes(packetStart + chunk.place.at + kSctpDataChunkHeaderSize, chunk.userDataLength,
                     "SCTP user data");
}

Checked<Http2Lengths> readHttp2Lengths(const ByteReader& bytes, std::size_t packetStart) {
  auto total = bytes.U16(packetStart + kIpTotalLengthOffset, "IPv4 total length");
  if (!total) return total.error();
  auto headerBlock =
      bytes.U16(packetStart + kHeadersFrameLengthOffset, "HTTP/2 HEADERS frame length");
  if (!headerBlock) return headerBlock.error();
  // A total length below 52 wraps: 40 gives a payload length of 65524.
  return Http2Lengths{*total, static_cast<std::uint16_t>(*total - kIpAndTcpHeaderSize),
                      *headerBlock};
}

Checked<Http2Frames> readHttp2Frames(const ByteReader& bytes, std::size_t packetStart,
                                     const Http2Lengths& lengths) {
  const std::size_t headerBlockAt = packetStart + kHeaderBlockOffset;
  auto headerBlock = bytes.Bytes(headerBlockAt, lengths.headerBlockLength, "HTTP/2 header block");
  if (!headerBlock) return headerBlock.error();
  // With a header block of 100 bytes, a payload length of 109 leaves nothing after the first
  // frame, while 110 makes the code read a second one. The sum is taken in size_t so that it
  // cannot wrap.
  if (std::size_t{lengths.headerBlockLength} + kHttp2FrameHeaderSize >= lengths.payloadLength) {
    return Http2Frames{*headerBlock, std::nullopt, {}};
  }
  // A second frame follows the header block; its length's last two bytes come after the first.
  const std::size_t secondFrameAt = headerBlockAt + lengths.headerBlockLength;
  // Skips the high byte of the frame's 24-bit length, so only the low 16 bits count.
  auto dataLength = bytes.U16(secondFrameAt + 1, "HTTP/2 DATA frame length");
  if (!dataLength) return dataLength.error();
  auto payload =
      bytes.Bytes(secondFrameAt + kHttp2FrameHeaderSize, *dataLength, "HTTP/2 DATA payload");
  if (!payload) return payload.error();
  return Http2Frames{*headerBlock, *dataLength, *payload};
}

Checked<std::span<const std::uint8_t>> ngapMessage(const ByteReader& bytes, std::size_t packetStart,
                                                   const SctpChunkPlace& place) {
  const std::size_t userData = packetStart + place.at + kSctpDataChunkHeaderSize;
  if (!place.heldBytes) return bytes.Rest(userData, "NGAP message");
  // heldBytes is at least 16 whenever it is set, so the subtraction cannot wrap.
  return bytes.Bytes(userData, *place.heldBytes - kSctpDataChunkHeaderSize, "NGAP message");
}

Checked<std::span<const std::uint8_t>> pfcpMessage(const ByteReader& bytes,
                                                   std::size_t packetStart) {
  return bytes.Rest(packetStart + kUdpPayloadOffset, "PFCP message");
}

}  // namespace nimbrel
