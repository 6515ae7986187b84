#include "nimbrel/intake/intake_counts.h"

#include "nimbrel/intake/socket_drops.h"

namespace nimbrel {
namespace {

// The counts are read one after the other while they move, so a difference may be caught a
// little below zero.
std::uint64_t atLeastZero(std::uint64_t minuend, std::uint64_t subtrahend) {
  return minuend > subtrahend ? minuend - subtrahend : 0;
}

}  // namespace

std::uint64_t IntakeCounts::busy() const {
  const std::uint64_t done = handled.load(std::memory_order_relaxed);
  return atLeastZero(taken.value(), done);
}

std::uint64_t IntakeCounts::queued() const {
  // Without a pool each worker receives for itself: nothing waits between receive and handling.
  if (!pooled.load(std::memory_order_relaxed)) return 0;
  const std::uint64_t gone = taken.value() + queueDropped.load(std::memory_order_relaxed);
  return atLeastZero(received.load(std::memory_order_relaxed), gone);
}

std::uint64_t IntakeCounts::systemDrops() const {
  if (pooled.load(std::memory_order_relaxed)) {
    return socketDropped.load(std::memory_order_relaxed);
  }
  const int fd = socket.load(std::memory_order_relaxed);
  if (fd < 0) return 0;
  return socketDropCount(fd).value_or(0);
}

}  // namespace nimbrel
