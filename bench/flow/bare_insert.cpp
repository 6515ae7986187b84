// The baseline of the flow benchmark: what Connector/C alone does for one stored trace record,
// the way the service stores it (connect, SET NAMES, one INSERT with the values inlined, close),
// run by a number of threads at once. Prints the rows per second.
//
//   NIMBREL_BENCH_DB_PASSWORD=... flow_bare_insert HOST PORT USER DATABASE ROWS CONCURRENCY
#include <fmt/format.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/tracegen/samples.h"

namespace {

struct Settings {
  std::string host, user, password, database;
  unsigned port = 0;
  long rows = 0;
};

std::string escaped(MYSQL* mysql, const std::string& bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(mysql, out.data(), bytes.data(), bytes.size()));
  return out;
}

// Stores one record of the HTTP/2 sample over a connection of its own; false on failure.
bool storeOne(const Settings& settings, const std::string& raw, long sequence) {
  MYSQL* mysql = mysql_init(nullptr);
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  bool ok = mysql_real_connect(mysql, settings.host.c_str(), settings.user.c_str(),
                               settings.password.c_str(), settings.database.c_str(), settings.port,
                               nullptr, 0) != nullptr;
  ok = ok && mysql_query(mysql, "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci") == 0;
  if (ok) {
    const std::string sql = fmt::format(
        "INSERT INTO `trace_data` (`task_id`,`imsi`,`msisdn`,`src_addr`,`dst_addr`,`if_type`,"
        "`msg_type`,`msg_direct`,`length`,`timestamp`,`raw_msg`,`dec_msg`) VALUES "
        "(1,'001010000000001','','10.10.8.1:41000','10.10.8.2:8080',0,0,0,{},{},_binary'{}','')",
        raw.size(), sequence, escaped(mysql, raw));
    ok = mysql_real_query(mysql, sql.data(), sql.size()) == 0;
  }
  if (!ok) fmt::print(stderr, "insert failed: {}\n", mysql_error(mysql));
  mysql_close(mysql);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    fmt::print(stderr, "usage: {} HOST PORT USER DATABASE ROWS CONCURRENCY\n", argv[0]);
    return 2;
  }
  const char* password = std::getenv("NIMBREL_BENCH_DB_PASSWORD");
  const Settings settings{argv[1],
                          argv[3],
                          password ? password : "",
                          argv[4],
                          static_cast<unsigned>(std::atoi(argv[2])),
                          std::atol(argv[5])};
  const int concurrency = std::atoi(argv[6]);
  const std::vector<std::uint8_t> packet =
      nimbrel::tracegen::buildSample(nimbrel::tracegen::Sample::kHttp2);
  const std::string raw(packet.begin(), packet.end());

  mysql_library_init(0, nullptr, nullptr);
  std::atomic<long> next{0};
  std::atomic<long> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < concurrency; ++i) {
    threads.emplace_back([&] {
      mysql_thread_init();
      for (long sequence; (sequence = next++) < settings.rows;) {
        if (!storeOne(settings, raw, sequence)) ++failed;
      }
      mysql_thread_end();
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("{:.1f}\n", static_cast<double>(settings.rows - failed) / seconds);
  return failed == 0 ? 0 : 1;
}
