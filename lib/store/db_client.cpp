// The process-wide database client: start-up checks and the insert of trace records.
#include "lib/store/db_client.h"

#include <fmt/format.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "lib/global/fifo_slots.h"
#include "lib/log/logger.h"
#include "lib/store/connect_plan.h"
#include "lib/store/connection.h"
#include "lib/store/database_state.h"
#include "lib/store/sql_echo.h"
#include "lib/store/statement.h"
#include "lib/store/store_counts.h"
#include "lib/store/trace_insert.h"

namespace nimbrel::store {
namespace {

// Driver names of the usual databases; only "mysql" has a client here.
constexpr std::array<std::string_view, 11> kKnownDrivers = {
    "mysql", "mymysql", "postgres", "pgx",    "sqlite3", "sqlite",
    "mssql", "odbc",    "oci8",     "godror", "dm"};

// A connection broken before the insert was sent is retried on a new one, this often in all.
constexpr int kAttempts = 3;

// Written once by InitDbClient, then only read. No idle connection is kept, so every insert
// opens and closes its own, and at most as many inserts run at once as there are slots.
struct DbClient {
  bool showSql = false;
  ConnectPlan plan;
  std::unique_ptr<FifoSlots> insertSlots;
};

std::atomic<const DbClient*> current{nullptr};

// Every client made is kept, so an insert still holding a replaced one never meets it destroyed.
std::vector<std::unique_ptr<DbClient>>& allClients() {
  static std::vector<std::unique_ptr<DbClient>> clients;
  return clients;
}

MaybeError checkDriver(const std::string& dbType) {
  if (std::find(kKnownDrivers.begin(), kKnownDrivers.end(), dbType) == kKnownDrivers.end()) {
    return Error(fmt::format("unsupported driver name: {}", dbType));
  }
  if (dbType != "mysql") {
    return Error(
        fmt::format("no database client for driver \"{}\": only mysql is available", dbType));
  }
  return std::nullopt;
}

// The client library keeps global state that must be set up before threads connect.
MaybeError initLibrary() {
  static const bool ok = mysql_library_init(0, nullptr, nullptr) == 0;
  if (!ok) return Error("the MySQL client library could not be initialised");
  return std::nullopt;
}

Checked<std::unique_ptr<DbClient>> makeClient(const std::string& dbType, const std::string& user,
                                              const std::string& password, const std::string& host,
                                              const std::string& port, const std::string& name,
                                              const std::string& connParam,
                                              const StoreSettings& store) {
  if (MaybeError error = checkDriver(dbType)) return *std::move(error);
  if (store.connections < 1) {
    return Error(fmt::format("store connections must be at least 1, not {}", store.connections));
  }
  if (MaybeError error = initLibrary()) return *std::move(error);
  const Checked<ConnParams> params = parseConnParams(connParam);
  if (!params) return params.error();
  Checked<ConnectPlan> plan = makeConnectPlan(user, password, host, port, name, *params);
  if (!plan) return plan.error();
  auto client = std::make_unique<DbClient>();
  client->showSql = log::GetLevel() == log::kTrace;
  client->plan = *std::move(plan);
  client->insertSlots = std::make_unique<FifoSlots>(static_cast<std::size_t>(store.connections));
  return client;
}

RunResult insertWithRetry(const ConnectPlan& plan, const std::string& sql,
                          const std::vector<SqlArg>& args) {
  RunResult result;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Connection conn;
    if (std::optional<DbFailure> failure = conn.open(plan)) {
      result = {0, 0, std::move(failure)};
    } else if (plan.interpolateParams) {
      result = runAsText(conn.handle(), sql, args);
    } else {
      result = runPrepared(conn.handle(), sql, args);
    }
    if (!result.failure || !result.failure->retry) break;
  }
  return result;
}

}  // namespace

MaybeError InitDbClient(const std::string& dbType, const std::string& user,
                        const std::string& password, const std::string& host,
                        const std::string& port, const std::string& name,
                        const std::string& connParam, const StoreSettings& store) {
  // The connection string "user:password@tcp(host:port)/name?params" only serves this line: the
  // connection takes the settings one by one, so no character in them can be misread.
  log::Debugf("dbType:{} dbUrl:{}:", dbType,
              fmt::format("{}:****@tcp({}:{})/{}?{}", user, host, port, name, connParam));

  Checked<std::unique_ptr<DbClient>> client =
      makeClient(dbType, user, password, host, port, name, connParam, store);
  if (!client) {
    log::Error("Failed to connet database:", client.error());
    current.store(nullptr, std::memory_order_release);
    return client.error();
  }
  const DbClient* published = client->get();
  allClients().push_back(*std::move(client));
  current.store(published, std::memory_order_release);
  return std::nullopt;
}

const ConnectPlan* CurrentConnectPlan() {
  const DbClient* client = current.load(std::memory_order_acquire);
  return client == nullptr ? nullptr : &client->plan;
}

InsertResult InsertTraceData(TraceData& record) {
  const DbClient* client = current.load(std::memory_order_acquire);
  if (client == nullptr) {
    Error error("the database client is not initialised");
    log::Error("Failed to insert table trace_data:", error);
    return {0, std::move(error)};
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string& sql = insertStatement(record.ID != 0);
  const std::vector<SqlArg> args = insertArgs(record);
  RunResult result;
  {
    FifoSlots::Hold slot(*client->insertSlots);
    // Timed from the slot on: the wait for a slot is the service's backlog, not the database's.
    const auto admitted = std::chrono::steady_clock::now();
    result = insertWithRetry(client->plan, sql, args);
    storeCounts().insertNanos.observe(static_cast<std::uint64_t>(
        std::chrono::nanoseconds(std::chrono::steady_clock::now() - admitted).count()));
  }
  if (client->showSql) echoStatement(sql, args, std::chrono::steady_clock::now() - started);

  if (result.failure) {
    storeCounts().insertFailures.add();
    databaseState().failed(result.failure->error);
    log::Error("Failed to insert table trace_data:", result.failure->error);
    return {0, std::move(result.failure->error)};
  }
  storeCounts().rowsInserted.add();
  databaseState().succeeded();
  if (result.insertId > 0) record.ID = static_cast<std::int64_t>(result.insertId);
  return {result.rows, std::nullopt};
}

}  // namespace nimbrel::store
