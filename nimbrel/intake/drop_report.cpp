/*
 * Turns the intake's running drop totals into occasional log lines: a thread wakes once a period,
 * and the report logs the rise since the totals it last printed.
 */
#include "nimbrel/intake/drop_report.h"

#include <thread>

#include "lib/log/logger.h"
#include "nimbrel/intake/worker_thread.h"

namespace nimbrel {

// Backdating logged_ by one period lets the first call pass the time check.
DropReport::DropReport(const IntakeCounts& counts)
    : counts_(counts), logged_(std::chrono::steady_clock::now() - kDropReportPeriod) {}

void DropReport::logIfDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now - logged_ < kDropReportPeriod) return;
  const std::uint64_t queue = counts_.queueDropped.load(std::memory_order_relaxed);
  const std::uint64_t socket = counts_.systemDrops();
  // Leaving logged_ alone here means a quiet spell does not delay the next line.
  if (queue == queueLogged_ && socket == socketLogged_) return;
  log::Errorf(
      "datagrams dropped: {} with the intake queue full, {} with the socket receive buffer "
      "full (since start: {} and {})",
      queue - queueLogged_, socket - socketLogged_, queue, socket);
  logged_ = now;
  queueLogged_ = queue;
  socketLogged_ = socket;
}

int startDropReportThread(const IntakeCounts& counts) {
  return startWorkerThread(
      [](void* argument) -> void* {
        // The loop never ends, so counts must outlive the thread; the const dropped to fit void*
        // is restored here.
        DropReport report(*static_cast<const IntakeCounts*>(argument));
        for (;;) {
          std::this_thread::sleep_for(kDropReportPeriod);
          report.logIfDue();
        }
      },
      const_cast<IntakeCounts*>(&counts));
}

}  // namespace nimbrel
