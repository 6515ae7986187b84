// Worker threads get a small stack, so that many of them reserve little address space.
#include "nimbrel/intake/worker_thread.h"

#include <pthread.h>

#include <cstddef>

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

}  // namespace

int startWorkerThread(void* (*run)(void*), void* argument) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, run, argument);
  pthread_attr_destroy(&attributes);
  return rc;
}

}  // namespace nimbrel
