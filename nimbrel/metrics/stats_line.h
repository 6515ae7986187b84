// The stats line: every metrics.logEvery seconds one info line with the main counts since the
// previous line, and the state of things at the moment of the line.
#pragma once

#include <chrono>

#include "lib/store/batch/batch_store.h"
#include "nimbrel/metrics/snapshot.h"

namespace nimbrel::metrics {

// For example "stats 10s: received 1200, rejected 3, decode failed 2, stored 1190, insert failed
// 5, dropped 0 (queue 0, socket 0), dissected 40 (failed 4, timed out 0), spooled 0, replayed 0,
// spool dropped 0, log lines lost 0; now: workers busy 3, queued 0, spool 0 bytes, database up".
std::string StatsLine(const Snapshot& before, const Snapshot& now, std::chrono::seconds period);

// Logs a stats line every period, on a thread of its own, for the rest of the process.
// batchStore is the batch store in batch mode, null in row mode.
void StartStatsLine(std::chrono::seconds period, const store::BatchStore* batchStore);

}  // namespace nimbrel::metrics
