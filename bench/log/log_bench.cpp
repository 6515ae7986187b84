// Cost of a suppressed debug call and of a log line written through the rotating writer, as
// ratios to a bare write(2) of the same bytes to a file, all measured in the same run.
//
//   build/bench/log/bench_log [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <source_location>
#include <string>

#include "lib/log/init_logger.h"
#include "lib/log/line_writer.h"
#include "lib/log/logger.h"

namespace {

using namespace nimbrel::log;

std::string g_folder;

// The message every benchmark logs, in the size of a typical datagram line.
constexpr const char* kAddress = "10.100.200.17:38412";
constexpr int kLength = 196;
constexpr long kTask = 7340032;

void installLogger(LogLevel level) {
  auto made = getLogWriter(g_folder + "/nimbrel.log", 24);
  InstallLogger(NewDovrLogger3(*std::move(made), "zelm:nimbrel", kServiceFlags, level));
}

// Baseline: the bytes of one finished log line, handed to write(2) on a file opened for
// appending, as the rotating writer does.
void BM_BareWrite(benchmark::State& state) {
  LineWriter header("[zelm:nimbrel] [info ] ", kServiceFlags, nullptr);
  fmt::memory_buffer buffer;
  header.AppendHeader(buffer, std::source_location::current());
  const std::string line =
      fmt::to_string(buffer) +
      fmt::format("receive msg from {} len {} taskID {}\n", kAddress, kLength, kTask);
  const std::string path = g_folder + "/bare.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void BM_SuppressedDebugf(benchmark::State& state) {
  installLogger(kInfo);
  for (auto _ : state) {
    Debugf("receive msg from {} len {} taskID {}", kAddress, kLength, kTask);
  }
}

void BM_WrittenInfof(benchmark::State& state) {
  installLogger(kDebug);
  for (auto _ : state) {
    Infof("receive msg from {} len {} taskID {}", kAddress, kLength, kTask);
  }
}

void BM_WrittenPrintStyle(benchmark::State& state) {
  installLogger(kDebug);
  for (auto _ : state) {
    Error("receive msg from", kAddress, "len", kLength, "taskID", kTask);
  }
}

BENCHMARK(BM_BareWrite)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_SuppressedDebugf)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WrittenInfof)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WrittenPrintStyle)->Repetitions(3)->ReportAggregatesOnly(true);

// Shows the usual table and keeps each benchmark's median times for the ratios. CPU time is
// shown beside wall time because on a busy machine wall time mostly measures waiting.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    auto base = medians_.find("BM_BareWrite");
    if (base == medians_.end() || base->second.wall <= 0 || base->second.cpu <= 0) return;
    std::printf("\nRatios to a bare write of the same bytes (medians of 3):\n");
    std::printf("  %-22s %10s %10s\n", "", "wall", "cpu");
    for (const auto& [name, time] : medians_) {
      std::printf("  %-22s %9.4fx %9.4fx\n", name.c_str(), time.wall / base->second.wall,
                  time.cpu / base->second.cpu);
    }
  }

 private:
  struct Times {
    double wall;
    double cpu;
  };
  std::map<std::string, Times> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_folder = pattern;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
  benchmark::Shutdown();
  return 0;
}
