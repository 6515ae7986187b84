/*
 * Lays out a trace datagram at fixed byte offsets and prepares the values that go into it. A
 * caller fills a TraceContext, for which imsiField, directedTimestamp and interfaceTypeFor give
 * fitting values, and passes it with the packet to buildTraceDatagram. Nothing is kept between
 * calls.
 */
#include "tools/tracegen/trace_datagram_builder.h"

#include <algorithm>

namespace nimbrel::tracegen {
namespace {

// Writes the low width bytes of value, most significant first: 0x1234 in 2 bytes is shifted by 8,
// then by 0, giving 12 34. Higher bytes are dropped silently; width may be at most 8.
void putBigEndian(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value,
                  std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

}  // namespace

std::optional<ImsiField> imsiField(std::string_view text) {
  if (text.size() > kImsiSize) return std::nullopt;
  ImsiField field{};
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

std::int64_t directedTimestamp(std::uint8_t direction, std::uint64_t time) {
  // Clears the top byte so that time cannot alter the direction: direction 1 and time
  // 0xAB00000000000005 give 0x0100000000000005.
  const std::uint64_t low = time & 0x00FFFFFFFFFFFFFFull;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(direction) << 56 | low);
}

std::uint8_t interfaceTypeFor(std::span<const std::uint8_t> packet) {
  if (packet.size() <= kIpProtocolOffset) return kIfTypeHttp2;
  switch (packet[kIpProtocolOffset]) {
    case kIpProtocolSctp:
      return kIfTypeNgap1;
    case kIpProtocolUdp:
      return kIfTypePfcp;
    default:
      return kIfTypeHttp2;
  }
}

std::vector<std::uint8_t> buildTraceDatagram(const TraceContext& context,
                                             std::span<const std::uint8_t> packet) {
  // Zero-filled, so the bytes not written below go out as 0.
  std::vector<std::uint8_t> out(kTraceFramingSize + packet.size(), 0);
  out[kGtpFlagsOffset] = kTraceGtpFlags;
  out[kGtpMessageTypeOffset] = kGtpMessageTypeGpdu;
  // A 100-byte packet gives 44 + 100 - 8 = 136.
  putBigEndian(out, kGtpLengthOffset, out.size() - kGtpLengthExcludes, kGtpLengthWidth);
  putBigEndian(out, kTeidOffset, context.teid, kTeidWidth);
  // Bytes 8..10: sequence number and N-PDU number, left zero.
  out[kFirstExtensionTypeOffset] = kTraceExtensionType;
  out[kTraceExtensionLengthOffset] = kTraceExtensionUnits;
  std::copy(context.imsi.begin(), context.imsi.end(), out.begin() + kImsiOffset);
  out[kIfTypeOffset] = context.ifType;
  out[kMsgTypeOffset] = context.msgType;
  putBigEndian(out, kTimestampOffset, static_cast<std::uint64_t>(context.timestamp),
               kTimestampWidth);
  // Bytes 38..42 are not used; the next extension type stays 0: no further header.
  std::copy(packet.begin(), packet.end(), out.begin() + kTraceFramingSize);
  return out;
}

}  // namespace nimbrel::tracegen
