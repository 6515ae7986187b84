// Where the decode passes find their input inside the carried IPv4 packet.
#include "lib/wire/decode_passes.h"

#include "lib/wire/trace_format.h"

namespace nimbrel {

Checked<SctpChunk> readSctpChunk(const ByteReader& bytes, std::size_t packetStart) {
  auto chunkLength = bytes.U16(packetStart + kSctpChunkLengthOffset, "SCTP chunk length");
  if (!chunkLength) return chunkLength.error();
  auto protocolId =
      bytes.U8(packetStart + kSctpProtocolIdLastByteOffset, "SCTP payload protocol id");
  if (!protocolId) return protocolId.error();
  return SctpChunk{static_cast<std::uint16_t>(*chunkLength - kSctpDataChunkHeaderSize),
                   *protocolId};
}

Checked<std::span<const std::uint8_t>> sctpUserData(const ByteReader& bytes,
                                                    std::size_t packetStart,
                                                    const SctpChunk& chunk) {
  return bytes.Bytes(packetStart + kSctpUserDataOffset, chunk.userDataLength, "SCTP user data");
}

Checked<Http2Lengths> readHttp2Lengths(const ByteReader& bytes, std::size_t packetStart) {
  auto total = bytes.U16(packetStart + kIpTotalLengthOffset, "IPv4 total length");
  if (!total) return total.error();
  auto headerBlock =
      bytes.U16(packetStart + kHeadersFrameLengthOffset, "HTTP/2 HEADERS frame length");
  if (!headerBlock) return headerBlock.error();
  return Http2Lengths{*total, static_cast<std::uint16_t>(*total - kIpAndTcpHeaderSize),
                      *headerBlock};
}

Checked<Http2Frames> readHttp2Frames(const ByteReader& bytes, std::size_t packetStart,
                                     const Http2Lengths& lengths) {
  const std::size_t headerBlockAt = packetStart + kHeaderBlockOffset;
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
  return bytes.Rest(packetStart + kSctpUserDataOffset, "NGAP message");
}

Checked<std::span<const std::uint8_t>> pfcpMessage(const ByteReader& bytes,
                                                   std::size_t packetStart) {
  return bytes.Rest(packetStart + kUdpPayloadOffset, "PFCP message");
}

}  // namespace nimbrel
