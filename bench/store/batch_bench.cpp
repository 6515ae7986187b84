// The two forms of the batch insert side by side: bulk executions of the single insert with its
// values bound as arrays (what MariaDB's servers get) against multi-row INSERT statements of
// escaped literals (what MySQL's servers get, and what batches were before). Both store batches
// of 1000 records over one kept connection; besides the rows per second, each side reports the
// database server's processor time per row (from /proc, NIMBREL_BENCH_DB_PID), since on a
// machine shared with the server that is what bounds the rate.
// Needs a server: NIMBREL_BENCH_DB_{HOST,PORT,NAME,USER,PASSWORD,PID}; run.sh provides one.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/store/batch/batch_insert.h"
#include "lib/store/connect_plan.h"
#include "lib/store/connection.h"
#include "test/support/trace_records.h"

namespace {

using nimbrel::TraceData;

constexpr int kBatchRows = 1000;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// utime + stime of the server process, in seconds.
double serverCpuSeconds() {
  std::ifstream stat("/proc/" + env("NIMBREL_BENCH_DB_PID") + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(end + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // Fields after the name start at state (field 3); utime and stime are fields 14 and 15.
  return (std::stod(fields.at(11)) + std::stod(fields.at(12))) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Records of distinct timestamps.
std::vector<TraceData> sampleBatch() {
  std::vector<TraceData> records(kBatchRows, nimbrel::testing::TypicalRecord());
  for (int i = 0; i < kBatchRows; ++i) records[i].Timestamp += i;
  return records;
}

nimbrel::store::Connection& connection() {
  static nimbrel::store::Connection* conn = [] {
    const nimbrel::Checked<nimbrel::store::ConnParams> params =
        nimbrel::store::parseConnParams("charset=utf8mb4&collation=utf8mb4_general_ci");
    const nimbrel::Checked<nimbrel::store::ConnectPlan> plan =
        params ? nimbrel::store::makeConnectPlan(
                     env("NIMBREL_BENCH_DB_USER"), env("NIMBREL_BENCH_DB_PASSWORD"),
                     env("NIMBREL_BENCH_DB_HOST"), env("NIMBREL_BENCH_DB_PORT"),
                     env("NIMBREL_BENCH_DB_NAME"), *params)
               : nimbrel::Checked<nimbrel::store::ConnectPlan>(params.error());
    auto* opened = new nimbrel::store::Connection;
    if (!plan || opened->open(*plan)) {
      std::cerr << "cannot connect to the benchmark database\n";
      std::exit(2);
    }
    return opened;
  }();
  return *conn;
}

std::uint64_t nextBatchId() {
  static std::atomic<std::uint64_t> id{static_cast<std::uint64_t>(getpid()) << 32};
  return ++id;
}

template <nimbrel::store::BatchForm Form>
void BM_Batch(benchmark::State& state) {
  const std::vector<TraceData> records = sampleBatch();
  MYSQL* conn = connection().handle();
  const double cpuBefore = serverCpuSeconds();
  for (auto _ : state) {
    const nimbrel::store::TraceBatch batch{nextBatchId(), records};
    if (nimbrel::store::insertBatch(conn, batch, kBatchRows, false, Form).outcome !=
        nimbrel::store::BatchOutcome::kStored) {
      state.SkipWithError(mysql_error(conn));
      break;
    }
  }
  const double rows = static_cast<double>(state.iterations()) * kBatchRows;
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
  state.counters["server_us_per_row"] = (serverCpuSeconds() - cpuBefore) * 1e6 / rows;
}

BENCHMARK(BM_Batch<nimbrel::store::BatchForm::kBulk>)
    ->Name("BM_BulkBatch")
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_Batch<nimbrel::store::BatchForm::kMultiRowText>)
    ->Name("BM_MultiRowTextBatch")
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  if (env("NIMBREL_BENCH_DB_PORT").empty() || env("NIMBREL_BENCH_DB_PID").empty()) {
    std::cerr << "set NIMBREL_BENCH_DB_{HOST,PORT,NAME,USER,PASSWORD,PID}, or use run.sh\n";
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
