// Counts kept on the datagram path without a lock: every thread adds to a stripe of its own (one
// cache line each), and a reader sums the stripes. A count is only ever raised; a reader sees each
// one exactly once the adding thread's write is visible, but two counts read one after the other
// need not be from the same moment.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/global/counting.h"

namespace nimbrel {

// Enough that the workers of a pool (up to a few dozen busy at once) seldom share a line.
inline constexpr std::size_t kCounterStripes = 16;

// The calling thread's stripe: threads take them in turn as they first count.
std::size_t counterStripe();

class Counter {
 public:
  void add(std::uint64_t n = 1) {
    if constexpr (kCounting) {
      stripes_[counterStripe()].value.fetch_add(n, std::memory_order_relaxed);
    }
  }
  std::uint64_t value() const {
    std::uint64_t sum = 0;
    for (const Stripe& stripe : stripes_) sum += stripe.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Stripe {
    std::atomic<std::uint64_t> value{0};
  };
  std::array<Stripe, kCounterStripes> stripes_;
};

struct HistogramSnapshot {
  std::vector<std::uint64_t> bounds;   // upper bounds, rising
  std::vector<std::uint64_t> buckets;  // per bucket, one more than bounds: the last is above all
  std::uint64_t sum = 0;

  std::uint64_t count() const {
    std::uint64_t total = 0;
    for (std::uint64_t n : buckets) total += n;
    return total;
  }
};

// A distribution of whole numbers (nanoseconds, rows) over fixed upper bounds, for events that
// each cost far more than a shared atomic add (an insert, a batch). Bucket counts are kept per
// bucket; the exposition makes them cumulative.
template <std::size_t Bounds>
class Histogram {
 public:
  explicit constexpr Histogram(const std::array<std::uint64_t, Bounds>& bounds) : bounds_(bounds) {}

  void observe(std::uint64_t value) {
    if constexpr (kCounting) {
      std::size_t i = 0;
      while (i < Bounds && value > bounds_[i]) ++i;
      buckets_[i].fetch_add(1, std::memory_order_relaxed);
      sum_.fetch_add(value, std::memory_order_relaxed);
    }
  }

  HistogramSnapshot snapshot() const {
    HistogramSnapshot taken;
    taken.bounds.assign(bounds_.begin(), bounds_.end());
    for (const std::atomic<std::uint64_t>& bucket : buckets_) {
      taken.buckets.push_back(bucket.load(std::memory_order_relaxed));
    }
    taken.sum = sum_.load(std::memory_order_relaxed);
    return taken;
  }

 private:
  const std::array<std::uint64_t, Bounds> bounds_;
  std::array<std::atomic<std::uint64_t>, Bounds + 1> buckets_{};
  std::atomic<std::uint64_t> sum_{0};
};

}  // namespace nimbrel
