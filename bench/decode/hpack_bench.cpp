// Decodes the hpack-test-case corpus with our HPACK decoder and with libnghttp2's inflater in
// the same run, and prints the ratio of their CPU times (ours / nghttp2; below 1: ours is faster).
//   bench_hpack --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/decode/hpack/hpack.h"

namespace {

namespace fs = std::filesystem;
using nimbrel::decode::HeaderField;
using nimbrel::decode::HpackDecoder;
using nimbrel::decode::HpackError;

// Each JSON file of the corpus becomes a Story, and each entry of its cases a Case: the table size
// limit to set first, then the bytes of one header block. Both benchmarks walk the same stories
// with one decoder per story, because a block may refer to dynamic table entries that earlier
// blocks added. They sum the decoded name and value lengths so that the output is used. The
// reporter keeps one CPU time per benchmark, and main divides the two.
struct Case {
  std::size_t tableSizeLimit;
  std::vector<std::uint8_t> wire;
};
using Story = std::vector<Case>;  // decoded in order with one decoder

// Takes two digits per byte, so "8286" gives 0x82, 0x86. The bound i + 1 < size leaves out an odd
// last digit, and an empty string gives no bytes.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

const std::vector<Story>& corpus() {
  // Built on the first call and kept, so both benchmarks decode identical bytes.
  static const std::vector<Story> stories = [] {
    std::vector<fs::path> paths;
    for (const auto& entry :
         fs::recursive_directory_iterator(NIMBREL_SOURCE_DIR "/test/data/hpack-test-case")) {
      if (entry.path().extension() == ".json") paths.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the order of stories the same from
    // run to run.
    std::sort(paths.begin(), paths.end());
    std::vector<Story> out;
    for (const fs::path& path : paths) {
      std::ifstream in(path);
      const nlohmann::json story = nlohmann::json::parse(in);
      Story cases;
      for (const nlohmann::json& c : story.at("cases")) {
        // A case with no table size, or a null one, gets 4096, the initial HPACK table size in
        // HTTP/2.
        const auto size = c.find("header_table_size");
        cases.push_back({size != c.end() && !size->is_null() ? size->get<std::size_t>() : 4096,
                         fromHex(c.at("wire").get<std::string>())});
      }
      out.push_back(std::move(cases));
    }
    return out;
  }();
  return stories;
}

void setCounters(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const Story& story : corpus()) {
    for (const Case& c : story) bytes += c.wire.size();
  }
  // Counts wire bytes, not decoded ones: 1,000 bytes decoded in 50 iterations count as 50,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    for (const Story& story : corpus()) {
      HpackDecoder decoder;
      decoder.setFieldCallback(
          [&total](const HeaderField& f) { total += f.name.size() + f.value.size(); });
      for (const Case& c : story) {
        decoder.setMaxTableSizeLimit(c.tableSizeLimit);
        // endBlock runs only after write has accepted the bytes; a failure of either ends the
        // benchmark with an error.
        if (decoder.write(c.wire) != HpackError::kNone || decoder.endBlock() != HpackError::kNone) {
          state.SkipWithError("decoding failed");
          return;
        }
      }
    }
    benchmark::DoNotOptimize(total);
  }
  setCounters(state);
}

void BM_Nghttp2(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    for (const Story& story : corpus()) {
      nghttp2_hd_inflater* inflater = nullptr;
      if (nghttp2_hd_inflate_new(&inflater) != 0) {
        state.SkipWithError("nghttp2_hd_inflate_new failed");
        return;
      }
      for (const Case& c : story) {
        nghttp2_hd_inflate_change_table_size(inflater, c.tableSizeLimit);
        const std::uint8_t* in = c.wire.data();
        std::size_t left = c.wire.size();
        for (;;) {
          nghttp2_nv nv;
          int flags = 0;
          // The final 1 says that the input holds the whole rest of the block. A call hands out at
          // most one field, so the loop steps past the bytes used and calls again until FINAL is
          // flagged; EMIT marks the calls that filled nv.
          const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
          if (used < 0) {
            nghttp2_hd_inflate_del(inflater);
            state.SkipWithError("nghttp2 inflate failed");
            return;
          }
          in += used;
          left -= static_cast<std::size_t>(used);
          if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) total += nv.namelen + nv.valuelen;
          if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) break;
        }
        // Readies the inflater for the next block; its dynamic table stays for the rest of the
        // story.
        nghttp2_hd_inflate_end_headers(inflater);
      }
      nghttp2_hd_inflate_del(inflater);
    }
    benchmark::DoNotOptimize(total);
  }
  setCounters(state);
}

BENCHMARK(BM_Ours);
BENCHMARK(BM_Nghttp2);

// Passes results on to the console and keeps each benchmark's CPU time per iteration: the least
// over its repetitions, or their median when only aggregates are reported. CPU time, as other
// work on the machine stretches the wall-clock time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      // Repetitions share the function name as key, so times of 2.0, 1.8 and 1.9 keep 1.8. A
      // median reported after them cannot lower that.
      const auto [at, added] = times.emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
      if (!added) at->second = std::min(at->second, run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.times.find("BM_Ours");
  const auto theirs = reporter.times.find("BM_Nghttp2");
  // A filter or an error can leave one side without a time; then no ratio is printed and the exit
  // status is still 0.
  if (ours == reporter.times.end() || theirs == reporter.times.end()) return 0;
  std::printf("hpack-test-case corpus, time ratio ours / nghttp2: %.3f\n",
              ours->second / theirs->second);
  return 0;
}
