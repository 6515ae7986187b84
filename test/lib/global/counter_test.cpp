#include "lib/global/counter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nimbrel {
namespace {

// More threads than stripes, so that stripes are shared and every add must still count.
TEST(Counter, SumsTheAddsOfManyThreads) {
  if (!kCounting) GTEST_SKIP() << "built with NIMBREL_COUNTERS=OFF";
  Counter counter;
  constexpr int kThreads = 2 * kCounterStripes + 3;
  constexpr int kAdds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < kAdds; ++i) counter.add(static_cast<std::uint64_t>(t % 2 + 1));
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Odd threads add 2, even ones 1.
  const std::uint64_t expected = kAdds * (kThreads / 2 * 2 + (kThreads + 1) / 2 * 1);
  EXPECT_EQ(counter.value(), expected);
}

// A value on a bound belongs to that bound's bucket (Prometheus "le"); one above every bound to
// the last.
TEST(Histogram, PutsEachValueInTheFirstBucketWhoseBoundItDoesNotPass) {
  if (!kCounting) GTEST_SKIP() << "built with NIMBREL_COUNTERS=OFF";
  Histogram<3> histogram({10, 100, 1000});
  for (std::uint64_t value : {0, 10, 11, 100, 999, 1000, 1001, 50000}) histogram.observe(value);
  const HistogramSnapshot snapshot = histogram.snapshot();
  EXPECT_EQ(snapshot.bounds, (std::vector<std::uint64_t>{10, 100, 1000}));
  EXPECT_EQ(snapshot.buckets, (std::vector<std::uint64_t>{2, 2, 2, 2}));
  EXPECT_EQ(snapshot.count(), 8u);
  EXPECT_EQ(snapshot.sum, 0u + 10 + 11 + 100 + 999 + 1000 + 1001 + 50000);
}

}  // namespace
}  // namespace nimbrel
