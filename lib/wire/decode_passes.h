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

namespace nimbrel {

// The first chunk of an SCTP packet, taken as a DATA chunk.
struct SctpChunk {
  std::uint16_t userDataLength = 0;     // U: the chunk length minus 16, wrapping in 16 bits
  std::uint8_t protocolIdLastByte = 0;  // the payload protocol identifier's last byte
};

[[nodiscard]] Checked<SctpChunk> readSctpChunk(const ByteReader& bytes, std::size_t packetStart);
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

// From the SCTP user data (offset 48 of the packet) to the end: the NGAP message alone.
[[nodiscard]] Checked<std::span<const std::uint8_t>> ngapMessage(const ByteReader& bytes,
                                                                 std::size_t packetStart);
// From the UDP payload (offset 28 of the packet) to the end: the PFCP message alone.
[[nodiscard]] Checked<std::span<const std::uint8_t>> pfcpMessage(const ByteReader& bytes,
                                                                 std::size_t packetStart);

}  // namespace nimbrel
