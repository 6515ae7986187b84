// A fixed number of slots for work that must not all run at once (dissector runs, database
// inserts); callers that find every slot taken are admitted one by one in arrival order.
#pragma once

#include <semaphore.h>

#include <cstddef>
#include <deque>

#include "lib/global/mutex.h"
#include "lib/global/thread_annotations.h"

namespace nimbrel {

class FifoSlots {
 public:
  // Takes a slot for its lifetime, waiting for one as long as it takes.
  class Hold {
   public:
    explicit Hold(FifoSlots& slots) : slots_(slots) { slots_.acquire(); }
    ~Hold() { slots_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    FifoSlots& slots_;
  };

  // count is at least 1.
  explicit FifoSlots(std::size_t count) : free_(count) {}

  // Callers waiting for a slot just now.
  std::size_t waiting();

 private:
  // A waiter is admitted by a post to its semaphore, made after the mutex is released: the
  // admitted thread then needs neither the mutex nor a second wake-up. A POSIX semaphore may be
  // destroyed as soon as its wait has returned, while the post that ended the wait may still be
  // on its way out.
  struct Waiter {
    sem_t admitted;
  };

  void acquire();
  void release();

  Mutex mutex_;
  std::size_t free_ GUARDED_BY(mutex_);
  std::deque<Waiter*> waiting_ GUARDED_BY(mutex_);
};

}  // namespace nimbrel
