// Slots handed out in arrival order: a released slot goes straight to the longest waiter.
#include "lib/global/fifo_slots.h"

namespace nimbrel {

std::size_t FifoSlots::waiting() {
  MutexLock lock(mutex_);
  return waiting_.size();
}

void FifoSlots::acquire() {
  MutexLock lock(mutex_);
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return;
  }
  Waiter self;
  sem_init(&self.admitted, 0, 0);
  waiting_.push_back(&self);
  lock.unlock();
  while (sem_wait(&self.admitted) != 0) {
    // interrupted by a signal: the slot is not ours yet
  }
  sem_destroy(&self.admitted);
}

// Hands the slot straight to the longest waiter, so a newcomer cannot overtake it.
void FifoSlots::release() {
  Waiter* next = nullptr;
  {
    MutexLock lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    next = waiting_.front();
    waiting_.pop_front();
  }
  sem_post(&next->admitted);
}

}  // namespace nimbrel
