// The intake's line for datagrams it lost: one error line for the drops since the previous one,
// at most once a period, with or without the worker pool.
#pragma once

#include <chrono>
#include <cstdint>

#include "nimbrel/intake/intake_counts.h"

namespace nimbrel {

// Drops are logged at most this often.
inline constexpr std::chrono::seconds kDropReportPeriod{1};

class DropReport {
 public:
  // The first drop is logged at once.
  explicit DropReport(const IntakeCounts& counts);

  // "datagrams dropped: ..." when the counts have risen and the period has passed.
  void logIfDue();

 private:
  const IntakeCounts& counts_;
  std::chrono::steady_clock::time_point logged_;
  std::uint64_t queueLogged_ = 0;
  std::uint64_t socketLogged_ = 0;
};

// Without the pool no thread sees the drops as they happen: a thread of its own reads the
// system's count once a period and logs what rose. Fails only when the system refuses the thread
// (the drops are then still counted for /metrics).
[[nodiscard]] int startDropReportThread(const IntakeCounts& counts);

}  // namespace nimbrel
