// ngapDataHandle on a small NGAP packet against a bare tshark run with the same four arguments on
// the same capture file. The two alternate round by round so that load from elsewhere on the
// machine falls on both; the ratio of the medians is printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/decode/dissect/dissector.h"
#include "lib/decode/dissect/pcap_writer.h"
#include "lib/log/line_writer.h"
#include "lib/log/logger.h"
#include "test/lib/decode/dissect/ngap_packet.h"

extern char** environ;

namespace {

using nimbrel::decode::ngapDataHandle;

// Log lines are built in full and then dropped, as a debug-level service would build them.
class CountingWriter : public nimbrel::log::Writer {
 public:
  nimbrel::log::WriteResult Write(std::string_view bytes) override {
    written += bytes.size();
    return {bytes.size(), std::nullopt};
  }
  std::size_t written = 0;
};

constexpr int kRounds = 7;
constexpr int kRunsPerRound = 3;

const std::int64_t kTimestamp = 9'100'000'000'000'000 + getpid();
const std::string kCapture = fmt::format("/tmp/ng{}.pcap", kTimestamp);
const std::vector<std::uint8_t> kPacket =
    nimbrel::testing::NgapOverSctp(nimbrel::testing::kNgSetupFailure);

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// tshark on the capture file with its output thrown away: the least any caller can spend.
void bareTshark(benchmark::State& state) {
  std::string input = "-r" + kCapture, display = "-Yngap", format = "-T", pdml = "pdml";
  std::string program = "tshark";
  char* const argv[] = {program.data(), input.data(), display.data(),
                        format.data(),  pdml.data(),  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const double cpuBefore = childCpuSeconds();
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "tshark", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("tshark cannot be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  state.counters["child_cpu_s"] =
      benchmark::Counter(childCpuSeconds() - cpuBefore, benchmark::Counter::kAvgIterations);
  posix_spawn_file_actions_destroy(&actions);
}

void handle(benchmark::State& state, CountingWriter& log) {
  const double cpuBefore = childCpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(ngapDataHandle(kTimestamp, kPacket));
  state.counters["child_cpu_s"] =
      benchmark::Counter(childCpuSeconds() - cpuBefore, benchmark::Counter::kAvgIterations);
  state.counters["log_bytes"] =
      benchmark::Counter(static_cast<double>(log.written), benchmark::Counter::kAvgIterations);
  log.written = 0;
}

// Keeps, per run of each benchmark family, the wall time and the processor time of this process
// and its children (both in milliseconds), for the ratios at the end.
class RoundReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      Figures& figures = byFamily[name.substr(0, name.find('/'))];
      figures.wall.push_back(run.GetAdjustedRealTime());
      figures.cpu.push_back(run.GetAdjustedCPUTime() + run.counters.at("child_cpu_s") * 1e3);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Figures {
    std::vector<double> wall, cpu;
  };
  std::map<std::string, Figures> byFamily;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  auto log = std::make_shared<CountingWriter>();
  nimbrel::log::InstallLogger(nimbrel::log::NewDovrLogger3(
      log, "zelm:nimbrel", nimbrel::log::kServiceFlags, nimbrel::log::kDebug));
  benchmark::Initialize(&argc, argv);
  // The bare run reads the file the handle writes; write it once before the first bare round.
  if (ngapDataHandle(kTimestamp, kPacket) != 0 || log->written == 0) {
    std::fprintf(stderr, "cannot write %s\n", kCapture.c_str());
    return 1;
  }
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark(fmt::format("bare_tshark/round:{}", round).c_str(), bareTshark)
        ->Iterations(kRunsPerRound)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(fmt::format("ngapDataHandle/round:{}", round).c_str(),
                                 [log](benchmark::State& state) { handle(state, *log); })
        ->Iterations(kRunsPerRound)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  RoundReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::remove(kCapture.c_str());
  auto& bare = reporter.byFamily["bare_tshark"];
  auto& handled = reporter.byFamily["ngapDataHandle"];
  if (bare.wall.empty() || handled.wall.empty()) return 1;
  std::printf("median wall per run: ngapDataHandle %.1f ms, bare tshark %.1f ms, ratio %.3f\n",
              median(handled.wall), median(bare.wall), median(handled.wall) / median(bare.wall));
  std::printf("median cpu per run:  ngapDataHandle %.1f ms, bare tshark %.1f ms, ratio %.3f\n",
              median(handled.cpu), median(bare.cpu), median(handled.cpu) / median(bare.cpu));
  std::printf("goal: ratio <= 1.05\n");
  return 0;
}
