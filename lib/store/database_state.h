// The database's last known state, as the inserts found it: when one last succeeded, when one last
// failed and why. Nothing is sent to the server to learn it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/global/error.h"
#include "lib/global/mutex.h"
#include "lib/global/thread_annotations.h"

namespace nimbrel::store {

class DatabaseState {
 public:
  using Clock = std::chrono::system_clock;

  struct Known {
    std::optional<Clock::time_point> lastSuccess;
    std::optional<Clock::time_point> lastFailure;
    std::string lastError;  // of the last failure
    // Up when the latest outcome was a success; unknown before any.
    std::optional<bool> up() const;
  };

  // A success costs one clock read and one atomic store, so inserts may call it every time.
  void succeeded();
  void failed(const Error& error);
  Known known() const;

 private:
  static constexpr std::int64_t kNever = INT64_MIN;
  std::atomic<std::int64_t> lastSuccessNanos_{kNever};
  std::atomic<std::int64_t> lastFailureNanos_{kNever};
  mutable Mutex mutex_;
  std::string lastError_ GUARDED_BY(mutex_);
};

DatabaseState& databaseState();

}  // namespace nimbrel::store
