#include "lib/decode/decode_counts.h"

namespace nimbrel::decode {

DecodeCounts& decodeCounts() {
  // Never destroyed: workers may still be decoding while the process exits.
  static DecodeCounts& counts = *new DecodeCounts;
  return counts;
}

DissectorCounts& dissectorCounts(std::string_view filter) {
  return filter == "ngap" ? decodeCounts().ngap : decodeCounts().pfcp;
}

}  // namespace nimbrel::decode
