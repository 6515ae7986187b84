// Stripes handed out round-robin, once per thread.
#include "lib/global/counter.h"

namespace nimbrel {

std::size_t counterStripe() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t stripe =
      next.fetch_add(1, std::memory_order_relaxed) % kCounterStripes;
  return stripe;
}

}  // namespace nimbrel
