// Slots handed out in arrival order: a released slot goes straight to the longest waiter.
#include "lib/global/fifo_slots.h"

namespace nimbrel {

std::size_t FifoSlots::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void FifoSlots::acquire() {
  std::unique_lock lock(mutex_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return;
  }
  Waiter self;
  waiting_.push_back(&self);
  self.admitted_signal.wait(lock, [&] { return self.admitted; });
}

// Hands the slot straight to the longest waiter, so a newcomer cannot overtake it.
void FifoSlots::release() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) {
    ++free_;
    return;
  }
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->admitted = true;
  next->admitted_signal.notify_one();  // under the lock: the waiter's frame outlives this
}

}  // namespace nimbrel
