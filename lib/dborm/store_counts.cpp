#include "lib/dborm/store_counts.h"

namespace nimbrel::dborm {

StoreCounts& storeCounts() {
  // Never destroyed: inserts may still run while the process exits.
  static StoreCounts& counts = *new StoreCounts;
  return counts;
}

}  // namespace nimbrel::dborm
