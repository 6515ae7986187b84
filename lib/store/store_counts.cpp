#include "lib/store/store_counts.h"

namespace nimbrel::store {

StoreCounts& storeCounts() {
  // Never destroyed: inserts may still run while the process exits.
  static StoreCounts& counts = *new StoreCounts;
  return counts;
}

}  // namespace nimbrel::store
