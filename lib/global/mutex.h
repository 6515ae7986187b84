// A mutex that clang's thread-safety analysis can follow, its scoped lock, and a condition
// variable that waits on that lock. Fields a Mutex guards carry GUARDED_BY.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lib/global/thread_annotations.h"

namespace nimbrel {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, or between an early unlock() and a lock().
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Waits with a MutexLock held; the mutex is given up while waiting and held again on return.
// A predicate reads guarded fields, so it is written as a lambda marked REQUIRES(the mutex).
class CondVar {
 public:
  void wait(MutexLock& lock) { condition_.wait(lock); }
  template <typename Clock, typename Duration>
  std::cv_status waitUntil(MutexLock& lock,
                           const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition_.wait_until(lock, deadline);
  }
  template <typename Predicate>
  void wait(MutexLock& lock, Predicate ready) {
    condition_.wait(lock, std::move(ready));
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool waitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate ready) {
    return condition_.wait_until(lock, deadline, std::move(ready));
  }
  template <typename Rep, typename Period, typename Predicate>
  bool waitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& limit, Predicate ready) {
    return condition_.wait_for(lock, limit, std::move(ready));
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
};

}  // namespace nimbrel
