// The trace datagram parser.
#include "nimbrel/trace_datagram.h"

#include <fmt/format.h>

#include <algorithm>

#include "nimbrel/byte_reader.h"

namespace nimbrel {
namespace {

constexpr std::uint8_t kExtensionFlag = 0x04;
constexpr std::uint8_t kTraceExtensionType = 0xFE;
constexpr std::size_t kImsiSize = 15;

// Offsets of the carried IPv4 packet's addressing: a 20-byte IPv4 header, then the ports.
constexpr std::size_t kSourceAddress = kTraceFramingSize + 12;
constexpr std::size_t kDestinationAddress = kTraceFramingSize + 16;
constexpr std::size_t kSourcePort = kTraceFramingSize + 20;
constexpr std::size_t kDestinationPort = kTraceFramingSize + 22;

template <std::size_t AddressOffset, std::size_t PortOffset>
Endpoint readEndpoint(ReceiveView buffer) {
  auto a = buffer.subspan<AddressOffset, 4>();
  return {
      fmt::format("{}.{}.{}.{}", unsigned{a[0]}, unsigned{a[1]}, unsigned{a[2]}, unsigned{a[3]}),
      static_cast<std::uint16_t>(fixedBigEndian<PortOffset, 2>(buffer))};
}

}  // namespace

ParsedDatagram parseTraceDatagram(ReceiveView buffer, std::size_t n) {
  n = std::min(n, buffer.size());
  // The flag is tested before the type and the length, so a short datagram whose flags lack it is
  // NotExtended, not Rejected.
  const auto flags = fixedBigEndian<0, 1>(buffer);
  if ((flags & kExtensionFlag) == 0) return NotExtended{};
  if (fixedBigEndian<11, 1>(buffer) != kTraceExtensionType) return NotTrace{};
  // This keeps the unsigned n - kTraceFramingSize below from wrapping; at equality RawMsg is empty
  // and Length is 0.
  if (n < kTraceFramingSize) {
    return Rejected{Error(
        fmt::format("trace datagram too short: {} bytes, need at least {}", n, kTraceFramingSize))};
  }

  // contextBytes covers bytes 13 to 30: the 15 IMSI bytes, then interface type, message type and
  // direction, the same bytes those record fields are read from.
  TraceDatagram trace{.record = {},
                      .contextBytes = buffer.subspan<13, 18>(),
                      .source = readEndpoint<kSourceAddress, kSourcePort>(buffer),
                      .destination = readEndpoint<kDestinationAddress, kDestinationPort>(buffer)};
  dborm::TraceData& record = trace.record;
  record.TaskID = static_cast<std::int64_t>(fixedBigEndian<4, 4>(buffer));
  auto imsi = buffer.subspan<13, kImsiSize>();
  record.Imsi.assign(imsi.begin(), imsi.end());
  record.SrcAddr = fmt::format("{}:{}", trace.source.address, trace.source.port);
  record.DstAddr = fmt::format("{}:{}", trace.destination.address, trace.destination.port);
  record.IfType = static_cast<std::int64_t>(fixedBigEndian<28, 1>(buffer));
  record.MsgType = static_cast<std::int64_t>(fixedBigEndian<29, 1>(buffer));
  // Byte 30 is read twice, here alone and below as the top of the eight-byte Timestamp: direction
  // 1 followed by seven zero bytes gives 2^56.
  record.MsgDirect = static_cast<std::int64_t>(fixedBigEndian<30, 1>(buffer));
  // The timestamp's most significant byte is the direction byte.
  record.Timestamp = static_cast<std::int64_t>(fixedBigEndian<30, 8>(buffer));
  auto carried = buffer.subspan(kTraceFramingSize, n - kTraceFramingSize);
  record.RawMsg.assign(carried.begin(), carried.end());
  // Counts the carried packet, its IPv4 header included, without the framing.
  record.Length = static_cast<std::int64_t>(record.RawMsg.size());
  return trace;
}

}  // namespace nimbrel
