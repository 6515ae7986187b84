/*
 * Logs how far the counts moved in each period. A detached thread takes a snapshot, hands it with
 * the previous one to StatsLine and keeps it as the base of the next line. StatsLine works on its
 * two snapshots alone, so it needs no lock. Busy workers, queue, spool size and database state
 * come from the newer snapshot without subtraction.
 */
#include "nimbrel/metrics/stats_line.h"

#include <fmt/format.h>

#include <numeric>
#include <thread>

#include "lib/log/logger.h"
#include "nimbrel/metrics/health.h"

namespace nimbrel::metrics {
namespace {

template <std::size_t N>
std::uint64_t sum(const std::array<std::uint64_t, N>& counts) {
  // The typed zero sets the type of the running sum; a plain 0 would add in int and cut large
  // counts.
  return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

std::uint64_t rejected(const Snapshot& s) { return s.notExtended + s.notTrace + s.tooShort; }
std::uint64_t decodeFailed(const Snapshot& s) {
  return sum(s.firstPassFailed) + sum(s.secondPassFailed);
}
std::uint64_t dissected(const Snapshot& s) { return s.ngap.runs + s.pfcp.runs; }
std::uint64_t dissectFailed(const Snapshot& s) { return s.ngap.failures + s.pfcp.failures; }
std::uint64_t dissectTimedOut(const Snapshot& s) { return s.ngap.timeouts + s.pfcp.timeouts; }

}  // namespace

std::string StatsLine(const Snapshot& before, const Snapshot& now, std::chrono::seconds period) {
  // Every count only rises, so each difference is what happened in the period.
  const auto since = [&](auto read) { return read(now) - read(before); };
  // The arguments must keep the order of the placeholders. The dropped total is the sum of the two
  // parts after it: 3 from the queue and 2 from the socket print as "dropped 5 (queue 3, socket
  // 2)".
  return fmt::format(
      "stats {}s: received {}, rejected {}, decode failed {}, stored {}, insert failed {}, "
      "dropped {} (queue {}, socket {}), dissected {} (failed {}, timed out {}), spooled {}, "
      "replayed {}, spool dropped {}, log lines lost {}; now: workers busy {}, queued {}, spool "
      "{} bytes, database {}",
      period.count(), since([](const Snapshot& s) { return s.received; }), since(rejected),
      since(decodeFailed), since([](const Snapshot& s) { return s.rowsStored; }),
      since([](const Snapshot& s) { return s.insertFailures; }),
      since([](const Snapshot& s) { return s.queueDropped + s.socketDropped; }),
      since([](const Snapshot& s) { return s.queueDropped; }),
      since([](const Snapshot& s) { return s.socketDropped; }), since(dissected),
      since(dissectFailed), since(dissectTimedOut),
      since([](const Snapshot& s) { return s.batch.spooled; }),
      since([](const Snapshot& s) { return s.batch.replayed; }),
      since([](const Snapshot& s) { return s.batch.dropped; }),
      since([](const Snapshot& s) { return s.logLinesLost; }), now.busy, now.queued, now.spoolBytes,
      DatabaseWord(now.database));
}

// The thread is never joined, so a non-null batchStore must live as long as the process. The
// period must be above zero, or the loop would run without a pause.
void StartStatsLine(std::chrono::seconds period, const store::BatchStore* batchStore) {
  std::thread([period, batchStore] {
    // The first line counts from the start of the process: a snapshot taken here could already
    // hold datagrams received before this thread first ran, and no line would report them.
    Snapshot before;
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
      std::this_thread::sleep_until(next);
      // Counted from the last due time, not from the end of the work, so lines do not drift: with
      // 10 s they fall due at 10, 20 and 30 s even if one takes a second to write.
      next += period;
      Snapshot now = TakeSnapshot(batchStore);
      log::Infof("{}", StatsLine(before, now, period));
      before = std::move(now);
    }
  }).detach();
}

}  // namespace nimbrel::metrics
