// Batch ids.
#include "lib/store/batch/trace_batch.h"

#include <random>

namespace nimbrel::store {

// Random rather than counted, so that processes sharing a database, and runs after a restart,
// never reuse an id while the ledger still holds it (a collision among the ledger's hour of ids
// is far below one in a million).
std::uint64_t newBatchId() {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
  }()};
  std::uint64_t id = 0;
  while (id == 0) id = generator();
  return id;
}

}  // namespace nimbrel::store
