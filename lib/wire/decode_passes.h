// Where the decode passes find their input inside the carried IPv4 packet: the SCTP DATA chunk,
// the HTTP/2 frames of a TCP payload, the NGAP and PFCP messages. Pure: every range is checked
// against the bytes that may be read, and a range outside them is an error naming it.
//
// packetStart is where the carried packet begins in bytes: the trace framing size when reading
// the receive buffer, 0 when reading RawMsg. Offsets in error texts count from the start of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/global/checked.h"
#include "lib/wire/byte_reader.h"
#include "lib/wire/trace_format.h"

namespace nimbrel {

// Where the decode passes read the SCTP DATA chunk in the carried packet.
struct SctpChunkPlace {
  std::size_t at = kSctpChunkTypeOffset;  // from the packet's first byte; the first chunk's
  // Set when the chunk was found behind other chunks: how many of its bytes the packet holds,
  // at least its 16-byte header. Unset for the first chunk, which is read as it stands.
  std::optional<std::size_t> heldBytes;
};

// The first DATA chunk of packet (the carried IPv4 packet). When the first chunk is a DATA chunk,
// or no DATA chunk can be reached, the first chunk's place. Otherwise the chunks are walked, each
// by its length padded to 4 bytes, never past the packet; a chunk shorter than its header ends
// the walk.
[[nodiscard]] SctpChunkPlace findSctpDataChunk(std::span<const std::uint8_t> packet);

// The DATA chunk at place, as the first pass logs and reads it.
struct SctpChunk {
  SctpChunkPlace place;
  // U: the chunk length minus 16, wrapping in 16 bits; for a chunk found behind others, the user
  // data bytes the packet holds.
  std::uint16_t userDataLength = 0;
  std::uint8_t protocolIdLastByte = 0;  // the payload protocol identifier's last byte
};

[[nodiscard]] Checked<SctpChunk> readSctpChunk(const ByteReader& bytes, std::size_t packetStart,
                                               const SctpChunkPlace& place);
// The U bytes of the chunk's user data.
[[nodiscard]] Checked<std::span<const std::uint8_t>> sctpUserData(const ByteReader& bytes,
                                                                  std::size_t packetStart,
                                                                  const SctpChunk& chunk);

// The lengths that decide how a TCP payload is cut into a HEADERS frame and a DATA frame.
struct Http2Lengths {
  std::uint16_t totalLength = 0;        // T: the IPv4 total length
  std::uint16_t payloadLength = 0;      // P: T minus 52 (IPv4 and TCP headers), wrapping in 16 bits
  std::uint16_t headerBlockLength = 0;  // L: the first frame's length, its last two bytes
};

// The HEADERS frame's header block and, when L + 9 < P, the second frame's length and payload.
struct Http2Frames {
  std::span<const std::uint8_t> headerBlock;
  std::optional<std::uint16_t> dataLength;  // D
  std::span<const std::uint8_t> payload;    // empty: no payload
};

[[nodiscard]] Checked<Http2Lengths> readHttp2Lengths(const ByteReader& bytes,
                                                     std::size_t packetStart);
[[nodiscard]] Checked<Http2Frames> readHttp2Frames(const ByteReader& bytes, std::size_t packetStart,
                                                   const Http2Lengths& lengths);

// The NGAP message alone: for the first chunk, from its user data (offset 48 of the packet) to the
// end; for a DATA chunk found behind others, its user data.
[[nodiscard]] Checked<std::span<const std::uint8_t>> ngapMessage(const ByteReader& bytes,
                                                                 std::size_t packetStart,
                                                                 const SctpChunkPlace& place);
// From the UDP payload (offset 28 of the packet) to the end: the PFCP message alone.
[[nodiscard]] Checked<std::span<const std::uint8_t>> pfcpMessage(const ByteReader& bytes,
                                                                 std::size_t packetStart);

}  // namespace nimbrel
