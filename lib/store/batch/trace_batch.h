// A batch of trace records stored together, in one transaction, under an id that the ledger
// table keeps so that a batch replayed after an unknown commit outcome is not stored twice.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/wire/trace_data.h"

namespace nimbrel::store {

struct TraceBatch {
  std::uint64_t id = 0;  // random; never 0
  std::vector<TraceData> records;

  bool operator==(const TraceBatch&) const = default;
};

// A fresh random batch id, from a per-thread generator seeded by the system.
std::uint64_t newBatchId();

}  // namespace nimbrel::store
