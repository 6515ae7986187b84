// InsertTraceData against a bare Connector/C loop that does the same work by hand (connect,
// SET NAMES, one text insert with escaped literals, close), at 1, 8 and 64 concurrent callers.
// Needs a server: NIMBREL_BENCH_DB_{HOST,PORT,NAME,USER,PASSWORD}; run.sh provides one.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "lib/log/logger.h"
#include "lib/store/db_client.h"
#include "test/support/trace_records.h"

namespace {

// Compares two ways of storing the same sample record, one insert per iteration. main reads the
// connection settings from the environment and starts the store client before the benchmarks run;
// the bare side does without that client and opens and closes a connection of its own for each
// record. The port stays text, as the client takes it, and bareInsert converts it.
struct Target {
  std::string host, port, name, user, password;
};

// An unset variable reads as empty, which is how main notices a missing port.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

const Target& target() {
  // Read once; the first call, in main, comes before the benchmark threads start.
  static const Target kTarget{env("NIMBREL_BENCH_DB_HOST"), env("NIMBREL_BENCH_DB_PORT"),
                              env("NIMBREL_BENCH_DB_NAME"), env("NIMBREL_BENCH_DB_USER"),
                              env("NIMBREL_BENCH_DB_PASSWORD")};
  return kTarget;
}

void BM_InsertTraceData(benchmark::State& state) {
  const nimbrel::TraceData sample = nimbrel::testing::TypicalRecord();
  for (auto _ : state) {
    // A fresh copy starts each insert from the same values; the copying is part of the measured
    // time.
    nimbrel::TraceData record = sample;
    nimbrel::store::InsertResult result = nimbrel::store::InsertTraceData(record);
    if (result.error) {
      state.SkipWithError(result.error->message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void appendQuoted(std::string& out, MYSQL* conn, const char* data, std::size_t size) {
  // Room for the worst case, every byte escaped, plus the final NUL. For the 4 bytes of it's that
  // is 9; the call returns 5, and resize cuts the string to those before the quotes go on.
  std::string escaped(2 * size + 1, '\0');
  escaped.resize(mysql_real_escape_string(conn, escaped.data(), data, size));
  out += '\'' + escaped + '\'';
}

// The same work as one insert, written directly against the client library.
bool bareInsert(const nimbrel::TraceData& r, std::string& error) {
  const Target& t = target();
  MYSQL* conn = mysql_init(nullptr);
  // With localhost as the host, the library on Unix would otherwise choose a socket file over TCP.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  bool ok = mysql_real_connect(conn, t.host.c_str(), t.user.c_str(), t.password.c_str(),
                               t.name.c_str(), std::stoi(t.port), nullptr, 0) != nullptr;
  static const std::string kSetNames = "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci";
  // Each step runs only if those before it succeeded, so mysql_error below describes the first
  // failure.
  ok = ok && mysql_real_query(conn, kSetNames.data(), kSetNames.size()) == 0;
  if (ok) {
    // Built only once connected, as the escaping depends on the connection's character set.
    std::string sql =
        "INSERT INTO `trace_data` (`task_id`,`imsi`,`msisdn`,`src_addr`,`dst_addr`,`if_type`,"
        "`msg_type`,`msg_direct`,`length`,`timestamp`,`raw_msg`,`dec_msg`) VALUES (";
    sql += std::to_string(r.TaskID) + ",";
    appendQuoted(sql, conn, r.Imsi.data(), r.Imsi.size());
    sql += ',';
    appendQuoted(sql, conn, r.Msisdn.data(), r.Msisdn.size());
    sql += ',';
    appendQuoted(sql, conn, r.SrcAddr.data(), r.SrcAddr.size());
    sql += ',';
    appendQuoted(sql, conn, r.DstAddr.data(), r.DstAddr.size());
    // The _binary prefix keeps the server from treating the raw bytes that follow as utf8mb4 text.
    sql += "," + std::to_string(r.IfType) + "," + std::to_string(r.MsgType) + "," +
           std::to_string(r.MsgDirect) + "," + std::to_string(r.Length) + "," +
           std::to_string(r.Timestamp) + ",_binary";
    appendQuoted(sql, conn, reinterpret_cast<const char*>(r.RawMsg.data()), r.RawMsg.size());
    sql += ',';
    appendQuoted(sql, conn, r.DecMsg.data(), r.DecMsg.size());
    sql += ')';
    ok = mysql_real_query(conn, sql.data(), sql.size()) == 0;
  }
  // Copied out before mysql_close frees the handle that holds the message.
  if (!ok) error = mysql_error(conn);
  mysql_close(conn);
  return ok;
}

void BM_BareConnectorC(benchmark::State& state) {
  const nimbrel::TraceData sample = nimbrel::testing::TypicalRecord();
  std::string error;
  for (auto _ : state) {
    if (!bareInsert(sample, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Callers spend time waiting for the server, which CPU time would leave out, so the rates use
// wall-clock time.
BENCHMARK(BM_InsertTraceData)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_BareConnectorC)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (target().port.empty()) {
    std::cerr << "set NIMBREL_BENCH_DB_{HOST,PORT,NAME,USER,PASSWORD}, or use run.sh\n";
    return 2;
  }
  // As many connections as the most threads below, so both sides run every thread at once.
  // Info level: no SQL echo, as in production. No logger installed: failures are reported by
  // the benchmark itself.
  const Target& t = target();
  // A returned error ends the program with 2 before a benchmark begins.
  if (nimbrel::MaybeError error = nimbrel::store::InitDbClient(
          "mysql", t.user, t.password, t.host, t.port, t.name,
          "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True",
          {.connections = 64})) {
    std::cerr << error->message() << "\n";
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
