// Gathers the counts of every part: the intake, the flow, the decoders, the store and the logger.
#include "nimbrel/metrics/snapshot.h"

#include "lib/decode/decode_counts.h"
#include "lib/log/lost_lines.h"
#include "lib/store/store_counts.h"
#include "nimbrel/intake/intake.h"

namespace nimbrel::metrics {
namespace {

// Reads the counters one after another, so the array is not a picture of a single instant.
template <std::size_t N>
std::array<std::uint64_t, N> values(const std::array<Counter, N>& counters) {
  std::array<std::uint64_t, N> read{};
  for (std::size_t i = 0; i < N; ++i) read[i] = counters[i].value();
  return read;
}

DissectorSnapshot dissector(const decode::DissectorCounts& counts) {
  return {counts.runs.value(), counts.failures.value(), counts.timeouts.value()};
}

}  // namespace

// Workers go on counting while this reads, so related counts may be slightly apart: a datagram can
// be in received while its row is not yet in rowsStored.
Snapshot TakeSnapshot(const store::BatchStore* batchStore) {
  Snapshot s;
  const IntakeCounts& intake = intakeCounts();
  // Relaxed order is enough, as the number stands alone and no other data is read on the strength
  // of it.
  s.received = intake.received.load(std::memory_order_relaxed);
  s.receiveFailed = intake.receiveFailed.value();
  s.queueDropped = intake.queueDropped.load(std::memory_order_relaxed);
  s.socketDropped = intake.systemDrops();
  s.queued = intake.queued();
  s.busy = intake.busy();

  const FlowCounts& flow = flowCounts();
  s.notExtended = flow.notExtended.value();
  s.notTrace = flow.notTrace.value();
  s.tooShort = flow.tooShort.value();
  s.firstPassFailed = values(flow.firstPassFailed);
  s.secondPassFailed = values(flow.secondPassFailed);

  const decode::DecodeCounts& decoding = decode::decodeCounts();
  s.unresolvedFields = decoding.unresolvedFields.value();
  s.ngap = dissector(decoding.ngap);
  s.pfcp = dissector(decoding.pfcp);
  s.slotWaitNanos = decoding.slotWaitNanos.value();

  const store::StoreCounts& store = store::storeCounts();
  // In row mode batch and spoolBytes keep their zeros, so the sum below needs no second check.
  if (batchStore != nullptr) {
    s.batch = batchStore->counts();
    s.spoolBytes = batchStore->spoolBytes();
  }
  // Must follow the batch counts. For example, 5 rows inserted singly, 100 stored in batches and
  // 20 replayed give 125.
  s.rowsStored = store.rowsInserted.value() + s.batch.stored + s.batch.replayed;
  s.insertFailures = store.insertFailures.value();
  s.insertNanos = store.insertNanos.snapshot();
  s.batchRows = store.batchRows.snapshot();
  s.database = store::databaseState().known();

  s.logLinesLost = log::LostLines().value();
  return s;
}

}  // namespace nimbrel::metrics
