// The framing between the service and its resident dissector processes. A request is the
// display filter, the message timestamp and the packet; an answer is one PDML document. All
// integers are little-endian.
//
//   request: u32 filter length, filter, i64 timestamp, u32 packet length, packet
//   answer:  u32 document length, document
//
// Once started, the dissector sends one empty answer before it reads the first request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::decode {

// Larger requests are refused by the dissector, which then ends: no message of the service
// comes near them, so they can only come from a broken peer.
inline constexpr std::size_t kMaxFilterBytes = 256;
inline constexpr std::size_t kMaxPacketBytes = 1 << 20;
// An answer is the dissector's own text; the bound keeps a confused peer from making the service
// allocate without end.
inline constexpr std::size_t kMaxAnswerBytes = 64 << 20;

inline void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

inline std::uint64_t readLittleEndian(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

inline std::string encodeDissectRequest(std::string_view filter, std::int64_t timestamp,
                                        std::span<const std::uint8_t> packet) {
  std::string out;
  out.reserve(16 + filter.size() + packet.size());
  appendLittleEndian(out, filter.size(), 4);
  out.append(filter);
  appendLittleEndian(out, static_cast<std::uint64_t>(timestamp), 8);
  appendLittleEndian(out, packet.size(), 4);
  out.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  return out;
}

}  // namespace nimbrel::decode
