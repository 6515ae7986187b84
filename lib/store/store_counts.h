// What the store has done since start, for the service's metrics. Batch mode's records (stored,
// spooled, replayed, dropped) are counted by the batch store itself (BatchCounts).
#pragma once

#include <array>
#include <cstdint>

#include "lib/global/counter.h"

namespace nimbrel::store {

// Upper bounds of the insert time buckets, in nanoseconds: 1 ms to 10 s. A row insert opens a
// connection of its own (a few milliseconds); a batch of 1000 rows takes tens of milliseconds.
inline constexpr std::array<std::uint64_t, 13> kInsertNanosBounds = {
    1'000'000,     2'500'000,     5'000'000,     10'000'000,  25'000'000,
    50'000'000,    100'000'000,   250'000'000,   500'000'000, 1'000'000'000,
    2'500'000'000, 5'000'000'000, 10'000'000'000};

// Upper bounds of the rows-per-batch buckets.
inline constexpr std::array<std::uint64_t, 10> kBatchRowsBounds = {1,   10,   50,   100,  250,
                                                                   500, 1000, 2500, 5000, 10000};

struct StoreCounts {
  Counter rowsInserted;    // row mode: records inserted, one row each
  Counter insertFailures;  // row inserts and batch transactions (replays included) that failed
  Histogram<kInsertNanosBounds.size()> insertNanos{kInsertNanosBounds};  // a row or a batch
  Histogram<kBatchRowsBounds.size()> batchRows{kBatchRowsBounds};        // committed batches
};

StoreCounts& storeCounts();

}  // namespace nimbrel::store
