// What the handling of datagrams has counted since start, for the service's metrics: datagrams
// the parser turned away, by reason, and decode passes that failed, by pass and protocol.
#pragma once

#include <array>
#include <cstddef>

#include "lib/global/counter.h"

namespace nimbrel {

// The decoder a pass chose: by the IPv4 protocol in the first pass (SCTP, TCP, UDP), by the
// interface type in the second.
enum class DecodeProtocol : std::size_t { kNgap, kHttp2, kPfcp };
inline constexpr std::size_t kDecodeProtocols = 3;

struct FlowCounts {
  Counter notExtended;  // GTP-U E flag clear: dropped without a line
  Counter notTrace;     // first extension header not the trace one: no record
  Counter tooShort;     // a trace datagram shorter than its framing
  std::array<Counter, kDecodeProtocols> firstPassFailed;   // "Decode message error"
  std::array<Counter, kDecodeProtocols> secondPassFailed;  // not stored, no line of the flow's
};

FlowCounts& flowCounts();

}  // namespace nimbrel
