// The trace datagram parser.
#include "lib/wire/trace_datagram.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/wire/byte_reader.h"

namespace nimbrel {
namespace {

// Offsets of the carried IPv4 packet's addressing in the datagram.
constexpr std::size_t kSourceAddress = kTraceFramingSize + kIpSourceAddressOffset;
// With 44 bytes of framing this is byte 60, right after the source address at 56 to 59.
constexpr std::size_t kDestinationAddress = kTraceFramingSize + kIpDestinationAddressOffset;
constexpr std::size_t kSourcePort = kTraceFramingSize + kSourcePortOffset;
constexpr std::size_t kDestinationPort = kTraceFramingSize + kDestinationPortOffset;

template <std::size_t AddressOffset, std::size_t PortOffset>
Endpoint readEndpoint(ReceiveView buffer) {
  auto a = buffer.subspan<AddressOffset, kIpAddressSize>();
  return {
      fmt::format("{}.{}.{}.{}", unsigned{a[0]}, unsigned{a[1]}, unsigned{a[2]}, unsigned{a[3]}),
      static_cast<std::uint16_t>(fixedBigEndian<PortOffset, 2>(buffer))};
}

}  // namespace

// The order of the tests matters: a short datagram is rejected only once its flag and type mark it
// as a trace one. Five bytes with the E flag set read a zero type at byte 11 and give NotTrace,
// not Rejected.
ParsedDatagram parseTraceDatagram(ReceiveView buffer, std::size_t n) {
  n = std::min(n, buffer.size());
  const auto flags = fixedBigEndian<kGtpFlagsOffset, 1>(buffer);
  if ((flags & kExtensionFlag) == 0) return NotExtended{};
  if (fixedBigEndian<kFirstExtensionTypeOffset, 1>(buffer) != kTraceExtensionType)
    return NotTrace{};
  if (n < kTraceFramingSize) {
    return Rejected{Error(
        fmt::format("trace datagram too short: {} bytes, need at least {}", n, kTraceFramingSize))};
  }

  // contextBytes is a view into the caller's buffer and must not outlive it; the record and the
  // endpoints own their data.
  TraceDatagram trace{.record = {},
                      .contextBytes = buffer.subspan<kImsiOffset, kContextBytesSize>(),
                      .source = readEndpoint<kSourceAddress, kSourcePort>(buffer),
                      .destination = readEndpoint<kDestinationAddress, kDestinationPort>(buffer)};
  TraceData& record = trace.record;
  record.TaskID = static_cast<std::int64_t>(fixedBigEndian<kTeidOffset, kTeidWidth>(buffer));
  auto imsi = buffer.subspan<kImsiOffset, kImsiSize>();
  // Padding zeros are kept, so Imsi is 15 characters long whatever was sent.
  record.Imsi.assign(imsi.begin(), imsi.end());
  record.SrcAddr = fmt::format("{}:{}", trace.source.address, trace.source.port);
  record.DstAddr = fmt::format("{}:{}", trace.destination.address, trace.destination.port);
  record.IfType = static_cast<std::int64_t>(fixedBigEndian<kIfTypeOffset, 1>(buffer));
  record.MsgType = static_cast<std::int64_t>(fixedBigEndian<kMsgTypeOffset, 1>(buffer));
  record.MsgDirect = static_cast<std::int64_t>(fixedBigEndian<kDirectionOffset, 1>(buffer));
  // The timestamp's most significant byte is the direction byte.
  record.Timestamp =
      static_cast<std::int64_t>(fixedBigEndian<kTimestampOffset, kTimestampWidth>(buffer));
  auto carried = buffer.subspan(kTraceFramingSize, n - kTraceFramingSize);
  record.RawMsg.assign(carried.begin(), carried.end());
  record.Length = static_cast<std::int64_t>(record.RawMsg.size());
  return trace;
}

}  // namespace nimbrel
