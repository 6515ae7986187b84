// One reading of every count the service keeps, taken for a scrape of /metrics or a stats line.
#pragma once

#include <array>
#include <cstdint>

#include "lib/global/counter.h"
#include "lib/store/batch/batch_store.h"
#include "lib/store/database_state.h"
#include "nimbrel/flow/flow_counts.h"

namespace nimbrel::metrics {

struct DissectorSnapshot {
  std::uint64_t runs = 0, failures = 0, timeouts = 0;
};

struct Snapshot {
  // Intake.
  std::uint64_t received = 0;
  std::uint64_t receiveFailed = 0;
  std::uint64_t queueDropped = 0;
  std::uint64_t socketDropped = 0;
  std::uint64_t queued = 0;
  std::uint64_t busy = 0;
  // Parser and decode passes.
  std::uint64_t notExtended = 0, notTrace = 0, tooShort = 0;
  std::array<std::uint64_t, kDecodeProtocols> firstPassFailed{};
  std::array<std::uint64_t, kDecodeProtocols> secondPassFailed{};
  std::uint64_t unresolvedFields = 0;
  DissectorSnapshot ngap, pfcp;
  std::uint64_t slotWaitNanos = 0;
  // Store.
  std::uint64_t rowsStored = 0;  // row inserts, batches and replays
  std::uint64_t insertFailures = 0;
  HistogramSnapshot insertNanos;
  HistogramSnapshot batchRows;
  store::BatchCounts batch;  // zero in row mode
  std::uint64_t spoolBytes = 0;
  store::DatabaseState::Known database;
  // Logging.
  std::uint64_t logLinesLost = 0;
};

// Reads every count; batchStore is the batch store in batch mode, null in row mode.
Snapshot TakeSnapshot(const store::BatchStore* batchStore);

}  // namespace nimbrel::metrics
