// What one count costs a worker: Counter::add (a stripe per thread), against the plainest
// shared count, one relaxed atomic that every thread adds to. Run with as many threads as a pool
// has workers; the per-datagram figure of the high-rate path is in docs/performance.md.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "lib/global/counter.h"

namespace {

nimbrel::Counter counter;
std::atomic<std::uint64_t> shared{0};

void BM_CounterAdd(benchmark::State& state) {
  for (auto _ : state) counter.add();
  benchmark::DoNotOptimize(counter.value());
}
BENCHMARK(BM_CounterAdd)->Threads(1)->Threads(4);

void BM_SharedAtomicAdd(benchmark::State& state) {
  for (auto _ : state) shared.fetch_add(1, std::memory_order_relaxed);
  benchmark::DoNotOptimize(shared.load());
}
BENCHMARK(BM_SharedAtomicAdd)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
