#include "tools/tracegen/trace_datagram_builder.h"

#include <algorithm>

namespace nimbrel::tracegen {
namespace {

constexpr std::uint8_t kGtpFlags = 0x34;  // version 1, protocol type GTP, E (extension follows)
constexpr std::uint8_t kGtpMessageType = 0xFF;  // G-PDU
constexpr std::uint8_t kTraceExtensionType = 0xFE;
constexpr std::uint8_t kTraceExtensionUnits = 8;  // 32 bytes, 12..43

void putBigEndian(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value,
                  std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

}  // namespace

std::optional<ImsiField> imsiField(std::string_view text) {
  if (text.size() > kImsiBytes) return std::nullopt;
  ImsiField field{};
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

std::int64_t directedTimestamp(std::uint8_t direction, std::uint64_t time) {
  const std::uint64_t low = time & 0x00FFFFFFFFFFFFFFull;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(direction) << 56 | low);
}

std::uint8_t interfaceTypeFor(std::span<const std::uint8_t> packet) {
  constexpr std::size_t kProtocolByte = 9;
  if (packet.size() <= kProtocolByte) return 0;
  switch (packet[kProtocolByte]) {
    case 132:
      return 1;
    case 17:
      return 4;
    default:
      return 0;
  }
}

std::vector<std::uint8_t> buildTraceDatagram(const TraceContext& context,
                                             std::span<const std::uint8_t> packet) {
  std::vector<std::uint8_t> out(kTraceFramingBytes + packet.size(), 0);
  out[0] = kGtpFlags;
  out[1] = kGtpMessageType;
  putBigEndian(out, 2, out.size() - 8, 2);
  putBigEndian(out, 4, context.teid, 4);
  // Bytes 8..10: sequence number and N-PDU number, left zero.
  out[11] = kTraceExtensionType;
  out[12] = kTraceExtensionUnits;
  std::copy(context.imsi.begin(), context.imsi.end(), out.begin() + 13);
  out[28] = context.ifType;
  out[29] = context.msgType;
  putBigEndian(out, 30, static_cast<std::uint64_t>(context.timestamp), 8);
  // Bytes 38..42 are not used; byte 43, the next extension type, is 0: no further header.
  std::copy(packet.begin(), packet.end(), out.begin() + kTraceFramingBytes);
  return out;
}

}  // namespace nimbrel::tracegen
