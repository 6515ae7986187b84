/*
 * Opens the admin connection and runs SQL text on it, copying results into plain strings so that
 * no client library memory reaches the callers. `open` must succeed before the other methods are
 * used, since they all work on the handle of `connection_`. Failed statements go through
 * `lastError`, which reads the error the client library keeps on that handle.
 */
#include "admin/store_session.h"

#include <fmt/format.h>

#include <memory>

#include "admin/password_file.h"
#include "lib/store/connect_plan.h"
#include "lib/store/statement.h"

namespace nimbrel::admin {

// Every setting is checked before the server is contacted, so a failure with `setting` true comes
// before any connection attempt; only the connection attempt itself reports false.
std::optional<OpenFailure> StoreSession::open(const config::YamlConfig& config) {
  const config::DbConfig& db = config.Database;
  if (config.Admin.User.empty()) return OpenFailure{Error("admin.user is not set"), true};
  const Checked<std::string> password =
      readPasswordFile("admin.passwordFile", config.Admin.PasswordFile);
  if (!password) return OpenFailure{password.error(), true};
  const Checked<store::ConnParams> params = store::parseConnParams(db.ConnParam);
  if (!params) return OpenFailure{Error("database.connParam: " + params.error().message()), true};
  const Checked<store::ConnectPlan> plan =
      store::makeConnectPlan(config.Admin.User, *password, db.Host, db.Port, "", *params);
  if (!plan) return OpenFailure{Error("database.connParam: " + plan.error().message()), true};
  if (std::optional<store::DbFailure> failure = connection_.open(*plan)) {
    return OpenFailure{Error(fmt::format("cannot connect to {}:{} as {}: {}", plan->host,
                                         plan->port, config.Admin.User, failure->error.message())),
                       false};
  }
  return std::nullopt;
}

// Call it straight after the failing call: the next statement on the handle replaces the error it
// reads.
Error StoreSession::lastError() {
  MYSQL* conn = connection_.handle();
  return store::errorText(mysql_errno(conn), mysql_sqlstate(conn), mysql_error(conn));
}

MaybeError StoreSession::execute(std::string_view sql) {
  MYSQL* conn = connection_.handle();
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return lastError();
  // A statement that returns rows here has its rows read and dropped.
  mysql_free_result(mysql_store_result(conn));
  return std::nullopt;
}

Checked<std::vector<Row>> StoreSession::query(std::string_view sql) {
  MYSQL* conn = connection_.handle();
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return lastError();
  // The whole result is fetched into memory, which leaves the connection free for the next
  // statement; the `unique_ptr` frees it on every return path.
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(conn),
                                                                  mysql_free_result);
  // A null result has two meanings: a statement that returns no rows, or a failed fetch. Only the
  // error number tells them apart.
  if (!result) {
    if (mysql_errno(conn) != 0) return lastError();
    return std::vector<Row>{};
  }
  const unsigned fields = mysql_num_fields(result.get());
  std::vector<Row> rows;
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    Row& out = rows.emplace_back();
    for (unsigned i = 0; i < fields; ++i) {
      if (row[i] == nullptr) {
        // NULL becomes an empty optional, while a zero-length value becomes an optional holding
        // "".
        out.emplace_back();
      } else {
        // The length comes from the library because a value may contain zero bytes, where a plain
        // C string would stop.
        out.emplace_back(std::string(row[i], lengths[i]));
      }
    }
  }
  return rows;
}

// Needs the open connection, because the escaping is done with its handle.
std::string StoreSession::literal(std::string_view text) {
  std::string out;
  store::appendLiteral(out, connection_.handle(), store::SqlArg(text));
  return out;
}

}  // namespace nimbrel::admin
