// Builds trace datagrams: a captured IPv4 packet behind the 44-byte GTP-U framing whose first
// extension header is the trace extension header carrying the trace context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/wire/trace_format.h"

namespace nimbrel::tracegen {

// The GTP-U length field counts the bytes after the first 8 in 16 bits.
inline constexpr std::size_t kMaxCarriedPacketBytes =
    0xFFFF + kGtpLengthExcludes - kTraceFramingSize;

using ImsiField = std::array<std::uint8_t, kImsiSize>;

// The IMSI field for a text of at most 15 bytes, padded with zero bytes; none when longer.
std::optional<ImsiField> imsiField(std::string_view text);

// The 8-byte timestamp field begins at the direction byte, so the direction is the most
// significant byte of the timestamp. This puts direction there and the low 56 bits of time below.
std::int64_t directedTimestamp(std::uint8_t direction, std::uint64_t time);

// The interface type that makes the service's second decode pass fit the carried protocol
// (IPv4 protocol byte): 1 (NGAP) for SCTP, 4 (PFCP) for UDP, 0 (HTTP/2) for anything else.
std::uint8_t interfaceTypeFor(std::span<const std::uint8_t> packet);

struct TraceContext {
  std::uint32_t teid = 0;  // the trace task
  ImsiField imsi{};
  std::uint8_t ifType = 0;
  std::uint8_t msgType = 0;
  std::int64_t timestamp = 0;  // bytes 30..37 as they go out; byte 30 is the direction
};

// The datagram: GTP-U header (flags 0x34: version 1, protocol type GTP, E; message type 0xFF;
// length; TEID; sequence and N-PDU number 0; next extension type 0xFE), the trace extension
// header (length 8 units, IMSI, interface type, message type, timestamp, 5 zero bytes, next
// extension type 0) and the packet. packet holds at most kMaxCarriedPacketBytes.
std::vector<std::uint8_t> buildTraceDatagram(const TraceContext& context,
                                             std::span<const std::uint8_t> packet);

}  // namespace nimbrel::tracegen
