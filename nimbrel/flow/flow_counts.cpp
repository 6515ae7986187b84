#include "nimbrel/flow/flow_counts.h"

namespace nimbrel {

FlowCounts& flowCounts() {
  // Never destroyed: workers may still be handling datagrams while the process exits.
  static FlowCounts& counts = *new FlowCounts;
  return counts;
}

}  // namespace nimbrel
