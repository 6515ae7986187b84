// The batch transaction.
#include "lib/store/batch/batch_insert.h"

#include <fmt/format.h>
#include <mysqld_error.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/store/sql_echo.h"
#include "lib/store/statement.h"
#include "lib/store/trace_insert.h"

namespace nimbrel::store {
namespace {

// Ledger entries removed per pruning statement, so that one prune holds no long lock.
constexpr int kPruneLimit = 10000;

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

  // The rows in one statement of the form; echoed as the multi-row INSERT either amounts to,
  // with every row's arguments.
  std::optional<DbFailure> insertRows(std::span<const TraceData> records, BatchForm form) {
    const std::string& single = insertStatement(false);
    const std::size_t values = single.rfind(" VALUES ") + 8;
    std::vector<std::vector<SqlArg>> rows;
    rows.reserve(records.size());
    std::string multiRow = single.substr(0, values);
    for (const TraceData& record : records) {
      rows.push_back(insertArgs(record));
      if (record.ID != 0) rows.back().erase(rows.back().begin());  // the table assigns ids
      if (form == BatchForm::kMultiRowText) {
        if (rows.size() > 1) multiRow += ',';
        multiRow += interpolate(conn_, std::string_view(single).substr(values), rows.back());
      }
    }
    const auto started = std::chrono::steady_clock::now();
    std::optional<DbFailure> failure;
    if (form == BatchForm::kBulk) {
      failure = std::move(runPreparedRows(conn_, single, rows).failure);
    } else if (mysql_real_query(conn_, multiRow.data(), multiRow.size()) != 0) {
      failure = connectionFailure(conn_, Stage::kInsertSend);
    }
    if (echo_) echoRows(single, values, rows, std::chrono::steady_clock::now() - started);
    return failure;
  }

  MYSQL* conn() const { return conn_; }

 private:
  static void echoRows(const std::string& single, std::size_t values,
                       std::span<const std::vector<SqlArg>> rows, std::chrono::nanoseconds took) {
    std::string shown = single.substr(0, values);
    std::vector<SqlArg> args;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) shown += ',';
      shown.append(single, values);
      args.insert(args.end(), rows[i].begin(), rows[i].end());
    }
    echoStatement(shown, args, took);
  }

  MYSQL* conn_;
  bool echo_;
};

// Rows [first, end) such that end - first <= maxRows and the statement stays within its size.
std::size_t chunkEnd(std::span<const TraceData> records, std::size_t first, std::size_t maxRows) {
  // A value's escaped literal is at most twice as long, plus its quotes and comma; a bulk sends
  // the bytes with a length prefix of at most 9. A bound for both forms is enough here.
  constexpr std::size_t kRowOverhead = kTraceDataColumns.size() * 12 + 16;
  std::size_t size = insertStatement(false).size();
  std::size_t end = first;
  while (end < records.size() && end - first < maxRows) {
    const TraceData& r = records[end];
    const std::size_t row = 2 * (r.Imsi.size() + r.Msisdn.size() + r.SrcAddr.size() +
                                 r.DstAddr.size() + r.RawMsg.size() + r.DecMsg.size()) +
                            kRowOverhead;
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

// After a COMMIT that succeeded: kStored if the ledger holds the batch's id, else kFailed.
BatchInsertResult confirmedInLedger(MYSQL* conn, std::uint64_t id) {
  const std::string sql =
      fmt::format("SELECT 1 FROM `{}` WHERE `batch_id` = {}", kBatchLedgerTable, id);
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    return {BatchOutcome::kFailed, connectionFailure(conn, Stage::kInsertSend)};
  }
  MYSQL_RES* result = mysql_store_result(conn);
  if (result == nullptr)
    return {BatchOutcome::kFailed, connectionFailure(conn, Stage::kInsertSend)};
  const bool found = mysql_num_rows(result) == 1;
  mysql_free_result(result);
  if (found) return {BatchOutcome::kStored, std::nullopt};
  return {BatchOutcome::kFailed,
          DbFailure{Error("the server confirmed the commit, but the batch is not in the ledger: "
                          "its transaction was rolled back"),
                    false}};
}

}  // namespace

BatchForm batchFormFor(MYSQL* conn) {
  unsigned long capabilities = 0;
  unsigned long extended = 0;
  mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
  mariadb_get_infov(conn, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
  const bool bulk = (capabilities & CLIENT_MYSQL) == 0 &&
                    (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
  return bulk ? BatchForm::kBulk : BatchForm::kMultiRowText;
}

BatchInsertResult insertBatch(MYSQL* conn, const TraceBatch& batch, std::size_t maxRows, bool echo,
                              BatchForm form) {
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
            session.insertRows(records.subspan(first, end - first), form)) {
      return failedWith(session, std::move(*failure));
    }
    first = end;
  }
  if (std::optional<DbFailure> failure = session.run("COMMIT")) {
    return failedWith(session, std::move(*failure));
  }
  // A Galera node has been seen to answer OK to the COMMIT of a transaction that a schema change
  // of the table (retention dropping a partition) had rolled back: ledger entry and rows gone.
  // The ledger entry, read on the same connection, tells whether the batch is stored.
  return confirmedInLedger(conn, batch.id);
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

}  // namespace nimbrel::store
