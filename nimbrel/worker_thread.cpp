// Worker threads get a small stack, so that many of them reserve little address space, and are
// kept for a while after their work: the intake starts a worker for every datagram, and creating
// a thread and faulting in its stack again was measured at about 100 µs of processor time on a
// virtual machine, more than the handling of an HTTP/2 datagram. A finished worker waits, most
// recently finished first, for the next run to be handed to it; one that has waited kIdleKeep
// without being needed ends.
#include "nimbrel/worker_thread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace nimbrel {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NIMBREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NIMBREL_SANITIZED 1
#endif
#endif

// A worker's deepest path is the handler's: a database connect (host look-up included), the
// HPACK decoder and starting the dissector, all well under 64 KiB; 256 KiB leaves a wide
// margin, and 1024 workers then reserve 256 MiB of address space instead of 8 GiB.
// Sanitizer builds use much larger frames.
#ifdef NIMBREL_SANITIZED
constexpr std::size_t kWorkerStackSize = 1024 * 1024;
#else
constexpr std::size_t kWorkerStackSize = 256 * 1024;
#endif

// How long a finished worker waits for another run before its thread ends.
constexpr std::chrono::seconds kIdleKeep{10};

struct Run {
  void* (*function)(void*) = nullptr;
  void* argument = nullptr;
};

// A worker thread between runs. It lives on the thread's own stack while the thread waits.
struct IdleWorker {
  std::condition_variable handedOver;
  Run next;  // set, under the lock, by the starter that takes this worker off the idle list
};

struct IdleWorkers {
  std::mutex lock;
  std::vector<IdleWorker*> waiting;  // the most recently finished last
};

// Never destroyed: detached workers may still wait on it while the process exits.
IdleWorkers& idleWorkers() {
  static auto* workers = new IdleWorkers;
  return *workers;
}

// Waits for the next run; false when none came within kIdleKeep and the thread should end.
bool awaitNextRun(Run& run) {
  IdleWorkers& idle = idleWorkers();
  IdleWorker self;
  std::unique_lock<std::mutex> hold(idle.lock);
  idle.waiting.push_back(&self);
  const bool handedOver = self.handedOver.wait_for(
      hold, kIdleKeep, [&self] { return self.next.function != nullptr; });
  if (!handedOver) {
    // Still listed, since a starter takes a worker off the list and hands it a run in one step.
    std::erase(idle.waiting, &self);
    return false;
  }
  run = self.next;
  return true;
}

void* workerLoop(void* first) {
  Run run = *static_cast<Run*>(first);
  delete static_cast<Run*>(first);
  do {
    run.function(run.argument);
  } while (awaitNextRun(run));
  return nullptr;
}

// Hands the run to the most recently finished worker, if one waits.
bool handToIdleWorker(const Run& run) {
  IdleWorkers& idle = idleWorkers();
  std::lock_guard<std::mutex> hold(idle.lock);
  if (idle.waiting.empty()) return false;
  IdleWorker* worker = idle.waiting.back();
  idle.waiting.pop_back();
  worker->next = run;
  worker->handedOver.notify_one();
  return true;
}

}  // namespace

int startWorkerThread(void* (*run)(void*), void* argument) {
  const Run wanted{run, argument};
  if (handToIdleWorker(wanted)) return 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  auto* first = new Run(wanted);
  const int rc = pthread_create(&thread, &attributes, workerLoop, first);
  if (rc != 0) delete first;
  pthread_attr_destroy(&attributes);
  return rc;
}

}  // namespace nimbrel
