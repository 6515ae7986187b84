// The batch transaction.
#include "lib/dborm/batch_insert.h"

#include <fmt/format.h>
#include <mysqld_error.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/dborm/sql_echo.h"
#include "lib/dborm/statement.h"
#include "lib/dborm/trace_data.h"

namespace nimbrel::dborm {
namespace {

// Ledger entries removed per pruning statement, so that one prune holds no long lock.
constexpr int kPruneLimit = 10000;

// "INSERT INTO `trace_data` (...) VALUES " and "(?,...,?)", from the single insert's statement.
struct RowsStatement {
  std::string head, group;
};

const RowsStatement& rowsStatement() {
  static const RowsStatement statement = [] {
    const std::string& single = insertStatement(false);
    const std::size_t values = single.rfind(" VALUES ") + 8;
    return RowsStatement{single.substr(0, values), single.substr(values)};
  }();
  return statement;
}

class Session {
 public:
  Session(MYSQL* conn, bool echo) : conn_(conn), echo_(echo) {}

  // Runs sql; echoed as sqlShown with args.
  std::optional<DbFailure> run(const std::string& sql, std::string_view sqlShown,
                               std::span<const SqlArg> args, Stage stage) {
    const auto started = std::chrono::steady_clock::now();
    const bool failed = mysql_real_query(conn_, sql.data(), sql.size()) != 0;
    if (echo_) echoStatement(sqlShown, args, std::chrono::steady_clock::now() - started);
    if (failed) return connectionFailure(conn_, stage);
    return std::nullopt;
  }
  std::optional<DbFailure> run(const std::string& sql) {
    return run(sql, sql, {}, Stage::kInsertSend);
  }

  std::optional<DbFailure> insertRows(std::span<const TraceData> rows) {
    const RowsStatement& statement = rowsStatement();
    std::string sql = statement.head;
    std::string shown = statement.head;
    std::vector<SqlArg> shownArgs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) sql += ',';
      std::vector<SqlArg> args = insertArgs(rows[i]);
      if (rows[i].ID != 0) args.erase(args.begin());  // the table assigns ids
      sql += interpolate(conn_, statement.group, args);
      if (echo_) {
        if (i > 0) shown += ',';
        shown += statement.group;
        shownArgs.insert(shownArgs.end(), args.begin(), args.end());
      }
    }
    return run(sql, shown, shownArgs, Stage::kInsertSend);
  }

  MYSQL* conn() const { return conn_; }

 private:
  MYSQL* conn_;
  bool echo_;
};

// Rows [first, end) such that end - first <= maxRows and the statement stays within its size.
std::size_t chunkEnd(std::span<const TraceData> records, std::size_t first, std::size_t maxRows) {
  const RowsStatement& statement = rowsStatement();
  std::size_t size = statement.head.size();
  std::size_t end = first;
  while (end < records.size() && end - first < maxRows) {
    // The escaped form is at most twice as long; a bound is enough here.
    const TraceData& r = records[end];
    const std::size_t row = statement.group.size() +
                            2 * (r.Imsi.size() + r.Msisdn.size() + r.SrcAddr.size() +
                                 r.DstAddr.size() + r.RawMsg.size() + r.DecMsg.size()) +
                            6 * 20 + 16;
    if (end > first && size + row > kMaxStatementBytes) break;
    size += row;
    ++end;
  }
  return end;
}

BatchInsertResult failedWith(Session& session, DbFailure failure) {
  // A broken connection has rolled back on the server already; this only matters for one that
  // still works, after a server error.
  mysql_real_query(session.conn(), "ROLLBACK", 8);
  return {BatchOutcome::kFailed, std::move(failure)};
}

}  // namespace

BatchInsertResult insertBatch(MYSQL* conn, const TraceBatch& batch, std::size_t maxRows,
                              bool echo) {
  Session session(conn, echo);
  if (std::optional<DbFailure> failure = session.run("START TRANSACTION")) {
    return {BatchOutcome::kFailed, std::move(failure)};
  }
  const std::string ledgerShown =
      fmt::format("INSERT INTO `{}` (`batch_id`) VALUES (?)", kBatchLedgerTable);
  const std::string ledger =
      fmt::format("INSERT INTO `{}` (`batch_id`) VALUES ({})", kBatchLedgerTable, batch.id);
  const SqlArg id{static_cast<std::int64_t>(batch.id)};
  if (std::optional<DbFailure> failure =
          session.run(ledger, ledgerShown, std::span(&id, 1), Stage::kInsertSend)) {
    if (mysql_errno(conn) == ER_DUP_ENTRY) {
      mysql_real_query(conn, "ROLLBACK", 8);
      return {BatchOutcome::kAlreadyStored, std::nullopt};
    }
    return failedWith(session, std::move(*failure));
  }
  const std::span<const TraceData> records(batch.records);
  for (std::size_t first = 0; first < records.size();) {
    const std::size_t end = chunkEnd(records, first, std::max<std::size_t>(maxRows, 1));
    if (std::optional<DbFailure> failure =
            session.insertRows(records.subspan(first, end - first))) {
      return failedWith(session, std::move(*failure));
    }
    first = end;
  }
  if (std::optional<DbFailure> failure = session.run("COMMIT")) {
    return failedWith(session, std::move(*failure));
  }
  return {BatchOutcome::kStored, std::nullopt};
}

std::optional<DbFailure> pruneBatchLedger(MYSQL* conn) {
  const std::string sql =
      fmt::format("DELETE FROM `{}` WHERE `stored_at` < NOW() - INTERVAL 1 HOUR LIMIT {}",
                  kBatchLedgerTable, kPruneLimit);
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    return connectionFailure(conn, Stage::kInsertSend);
  }
  return std::nullopt;
}

}  // namespace nimbrel::dborm
