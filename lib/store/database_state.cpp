/*
 * Outcome times are held as nanosecond counts in atomic integers, which can be written without a
 * lock, and known() turns them back into optional time points. The mutex guards the error text
 * alone, so succeeded() never waits for a reader. Callers share the one instance that
 * databaseState() returns.
 */
#include "lib/store/database_state.h"

namespace nimbrel::store {
namespace {

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             DatabaseState::Clock::now().time_since_epoch())
      .count();
}

std::optional<DatabaseState::Clock::time_point> pointOf(std::int64_t nanos, std::int64_t never) {
  if (nanos == never) return std::nullopt;
  return DatabaseState::Clock::time_point(
      std::chrono::duration_cast<DatabaseState::Clock::duration>(std::chrono::nanoseconds(nanos)));
}

}  // namespace

std::optional<bool> DatabaseState::Known::up() const {
  if (!lastSuccess && !lastFailure) return std::nullopt;
  if (!lastFailure) return true;
  // With failures alone this gives false. A tie counts as up: a success and a failure both at 100
  // give true.
  return lastSuccess && *lastSuccess >= *lastFailure;
}

void DatabaseState::succeeded() { lastSuccessNanos_.store(nowNanos(), std::memory_order_relaxed); }

void DatabaseState::failed(const Error& error) {
  MutexLock lock(mutex_);
  lastError_ = error.message();
  lastFailureNanos_.store(nowNanos(), std::memory_order_relaxed);
}

DatabaseState::Known DatabaseState::known() const {
  Known known;
  {
    MutexLock lock(mutex_);
    known.lastError = lastError_;
  }
  known.lastSuccess = pointOf(lastSuccessNanos_.load(std::memory_order_relaxed), kNever);
  known.lastFailure = pointOf(lastFailureNanos_.load(std::memory_order_relaxed), kNever);
  return known;
}

DatabaseState& databaseState() {
  // Never destroyed: inserts may still run while the process exits.
  static DatabaseState& state = *new DatabaseState;
  return state;
}

}  // namespace nimbrel::store
