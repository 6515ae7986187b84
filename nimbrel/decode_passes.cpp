// Where the decode passes find their input inside the carried IPv4 packet.
#include "nimbrel/decode_passes.h"

namespace nimbrel {
namespace {

// Offsets from the start of the carried packet. SCTP: a 20-byte IPv4 header and the 12-byte
// common header, then the DATA chunk. TCP: a 20-byte IPv4 header and a 32-byte TCP header, then
// the HTTP/2 frames, each behind a 9-byte frame header.
constexpr std::size_t kIpTotalLength = 2;
constexpr std::size_t kSctpChunkLength = 34;
constexpr std::size_t kSctpProtocolIdLastByte = 47;
constexpr std::size_t kSctpUserData = 48;
constexpr std::uint16_t kSctpDataChunkHeaderSize = 16;
constexpr std::size_t kUdpPayload = 28;
constexpr std::uint16_t kIpAndTcpHeaderSize = 52;
constexpr std::size_t kHttp2FrameHeaderSize = 9;
// Only the last two of the three length bytes of a frame are read.
constexpr std::size_t kHeadersFrameLength = 53;
constexpr std::size_t kHeaderBlock = 61;

}  // namespace

Checked<SctpChunk> readSctpChunk(const ByteReader& bytes, std::size_t packetStart) {
  auto chunkLength = bytes.U16(packetStart + kSctpChunkLength, "SCTP chunk length");
  if (!chunkLength) return chunkLength.error();
  auto protocolId = bytes.U8(packetStart + kSctpProtocolIdLastByte, "SCTP payload protocol id");
  if (!protocolId) return protocolId.error();
  return SctpChunk{static_cast<std::uint16_t>(*chunkLength - kSctpDataChunkHeaderSize),
                   *protocolId};
}

Checked<std::span<const std::uint8_t>> sctpUserData(const ByteReader& bytes,
                                                    std::size_t packetStart,
                                                    const SctpChunk& chunk) {
  return bytes.Bytes(packetStart + kSctpUserData, chunk.userDataLength, "SCTP user data");
}

Checked<Http2Lengths> readHttp2Lengths(const ByteReader& bytes, std::size_t packetStart) {
  auto total = bytes.U16(packetStart + kIpTotalLength, "IPv4 total length");
  if (!total) return total.error();
  auto headerBlock = bytes.U16(packetStart + kHeadersFrameLength, "HTTP/2 HEADERS frame length");
  if (!headerBlock) return headerBlock.error();
  return Http2Lengths{*total, static_cast<std::uint16_t>(*total - kIpAndTcpHeaderSize),
                      *headerBlock};
}

Checked<Http2Frames> readHttp2Frames(const ByteReader& bytes, std::size_t packetStart,
                                     const Http2Lengths& lengths) {
  const std::size_t headerBlockAt = packetStart + kHeaderBlock;
  auto headerBlock = bytes.Bytes(headerBlockAt, lengths.headerBlockLength, "HTTP/2 header block");
  if (!headerBlock) return headerBlock.error();
  if (std::size_t{lengths.headerBlockLength} + kHttp2FrameHeaderSize >= lengths.payloadLength) {
    return Http2Frames{*headerBlock, std::nullopt, {}};
  }
  // A second frame follows the header block; its length's last two bytes come after the first.
  const std::size_t secondFrameAt = headerBlockAt + lengths.headerBlockLength;
  auto dataLength = bytes.U16(secondFrameAt + 1, "HTTP/2 DATA frame length");
  if (!dataLength) return dataLength.error();
  auto payload =
      bytes.Bytes(secondFrameAt + kHttp2FrameHeaderSize, *dataLength, "HTTP/2 DATA payload");
  if (!payload) return payload.error();
  return Http2Frames{*headerBlock, *dataLength, *payload};
}

Checked<std::span<const std::uint8_t>> ngapMessage(const ByteReader& bytes,
                                                   std::size_t packetStart) {
  return bytes.Rest(packetStart + kSctpUserData, "NGAP message");
}

Checked<std::span<const std::uint8_t>> pfcpMessage(const ByteReader& bytes,
                                                   std::size_t packetStart) {
  return bytes.Rest(packetStart + kUdpPayload, "PFCP message");
}

}  // namespace nimbrel
