// What the decoders have done since start, for the service's metrics: dissector runs (spawned or
// resident) per protocol, and the HTTP/2 header fields left out for lack of the connection's
// earlier blocks.
#pragma once

#include <string_view>

#include "lib/global/counter.h"

namespace nimbrel::decode {

struct DissectorCounts {
  Counter runs;
  Counter failures;  // could not start, failed, was killed or timed out (time-outs included)
  Counter timeouts;  // killed at the time limit
};

struct DecodeCounts {
  DissectorCounts ngap;
  DissectorCounts pfcp;
  Counter slotWaitNanos;     // time dissections waited for a run slot or a resident process
  Counter unresolvedFields;  // HTTP/2 fields that refer to table entries of earlier blocks
};

DecodeCounts& decodeCounts();

// The counts of the protocol a display filter names: "ngap", else PFCP's.
DissectorCounts& dissectorCounts(std::string_view filter);

}  // namespace nimbrel::decode
