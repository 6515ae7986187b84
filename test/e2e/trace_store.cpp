/*
 * Opens MySQL connections for the tests, runs statements over them and turns rows of trace_data
 * into TraceData. Both ways to connect take a handle from newHandle, and the SqlConnection made
 * from it owns the handle until its destructor closes it. ScratchDatabase works over a root
 * connection: it creates a randomly named database, adds the tables that nimbrel-admin prints,
 * grants the test user access and drops the database at the end. Failures to connect, read rows or
 * set up become test failures, while Execute hands its error to the caller.
 */
#include "test/e2e/trace_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "test/support/child_process.h"

namespace nimbrel::testing {
namespace {

MYSQL* newHandle() {
  // mysql_init would set the library up by itself, but that step is not thread-safe, so call_once
  // does it before the first handle is made.
  static std::once_flag initialised;
  std::call_once(initialised, [] { mysql_library_init(0, nullptr, nullptr); });
  return mysql_init(nullptr);
}

// A NULL column arrives as a null pointer and counts as 0.
std::int64_t integer(const char* text) { return text ? std::stoll(text) : 0; }

// The statements of a schema file, one per entry: each ends with ";" at the end of a line.
// The tables as nimbrel-admin lays them out, from the statements its dry run prints (the
// accounts are the test server's own).
std::vector<std::string> tableStatements(const std::string& database, const std::string& user) {
  TempDir dir;
  {
    // The inner block closes the file, so its text is on disk before nimbrel-admin reads it.
    std::ofstream config(dir / "admin.yaml");
    config << "database:\n  user: " << user << "\n  name: " << database << "\n";
  }
  const CommandResult dryRun =
      runCommand(shellQuote(BinaryDir() + "/admin/nimbrel-admin") + " -c " +
                 shellQuote(dir / "admin.yaml") + " schema --dry-run 2>&1");
  if (dryRun.status != 0) ADD_FAILURE() << "nimbrel-admin schema --dry-run: " << dryRun.output;
  std::vector<std::string> statements;
  std::size_t start = 0;
  // A statement ends at ";" followed by an empty line. For "A;\n\nB;\n\n" end is 1, the statement
  // is "A" without its semicolon, and the next search starts at 4, on "B". Text after the last
  // such mark is dropped.
  for (std::size_t end; (end = dryRun.output.find(";\n\n", start)) != std::string::npos;
       start = end + 3) {
    const std::string sql = dryRun.output.substr(start, end - start);
    if (sql.starts_with("CREATE TABLE")) statements.push_back(sql);
  }
  return statements;
}

}  // namespace

std::unique_ptr<SqlConnection> SqlConnection::Connect(const TestDatabase& db,
                                                      const std::string& database) {
  MYSQL* mysql = newHandle();
  // For the host "localhost" the client library would otherwise choose the Unix socket.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  const std::string name = database.empty() ? db.name : database;
  if (mysql_real_connect(mysql, db.host.c_str(), db.user.c_str(), db.password.c_str(), name.c_str(),
                         static_cast<unsigned>(std::stoul(db.port)), nullptr, 0) == nullptr) {
    // The error text belongs to the handle, so it is read before the close.
    ADD_FAILURE() << "cannot connect to the test database: " << mysql_error(mysql);
    mysql_close(mysql);
    return nullptr;
  }
  return std::unique_ptr<SqlConnection>(new SqlConnection(mysql));
}

std::unique_ptr<SqlConnection> SqlConnection::ConnectRoot(const TestDatabase& db) {
  MYSQL* mysql = newHandle();
  const std::string socket = db.dir + "/mysqld.sock";
  // No database is selected here, so statements need a USE or full names.
  if (mysql_real_connect(mysql, "localhost", "root", nullptr, nullptr, 0, socket.c_str(), 0) ==
      nullptr) {
    ADD_FAILURE() << "cannot connect as root over " << socket << ": " << mysql_error(mysql);
    mysql_close(mysql);
    return nullptr;
  }
  return std::unique_ptr<SqlConnection>(new SqlConnection(mysql));
}

SqlConnection::~SqlConnection() { mysql_close(mysql_); }

MaybeError SqlConnection::Execute(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    return Error(fmt::format("{}: {}", sql, mysql_error(mysql_)));
  }
  // Statements here return no rows; free a result all the same so the connection stays usable.
  mysql_free_result(mysql_store_result(mysql_));
  return std::nullopt;
}

std::vector<TraceData> SqlConnection::TraceRows(std::int64_t taskId) {
  const std::string sql = fmt::format(
      "SELECT id, task_id, imsi, msisdn, src_addr, dst_addr, if_type, msg_type, msg_direct, "
      "length, timestamp, raw_msg, dec_msg FROM trace_data WHERE task_id = {} ORDER BY id",
      taskId);
  std::vector<TraceData> rows;
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "cannot read trace_data: " << mysql_error(mysql_);
    return rows;
  }
  // After a SELECT a null result means failure, unlike in Execute, where it is normal.
  MYSQL_RES* result = mysql_store_result(mysql_);
  if (result == nullptr) {
    ADD_FAILURE() << "cannot read trace_data: " << mysql_error(mysql_);
    return rows;
  }
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    // The length comes from the server's count, so zero bytes in raw_msg are kept; a NULL column
    // gives an empty string. The lengths hold for the current row only.
    const auto text = [&](int i) { return std::string(row[i] ? row[i] : "", lengths[i]); };
    TraceData record;
    record.ID = integer(row[0]);
    record.TaskID = integer(row[1]);
    record.Imsi = text(2);
    record.Msisdn = text(3);
    record.SrcAddr = text(4);
    record.DstAddr = text(5);
    record.IfType = integer(row[6]);
    record.MsgType = integer(row[7]);
    record.MsgDirect = integer(row[8]);
    record.Length = integer(row[9]);
    record.Timestamp = integer(row[10]);
    const std::string raw = text(11);
    record.RawMsg.assign(raw.begin(), raw.end());
    record.DecMsg = text(12);
    rows.push_back(std::move(record));
  }
  mysql_free_result(result);
  return rows;
}

ScratchDatabase::ScratchDatabase(const TestDatabase& db) : root_(SqlConnection::ConnectRoot(db)) {
  // Two 32-bit random numbers form the high and low halves: 1 and 2 give
  // nimbrel_e2e_0000000100000002.
  name_ = fmt::format("nimbrel_e2e_{:016x}",
                      std::random_device()() * 0x100000000ull + std::random_device()());
  if (!root_) return;
  // The order matters: USE needs the new database, and the table statements then land in it.
  std::vector<std::string> statements = {
      fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", name_),
      fmt::format("USE `{}`", name_),
  };
  for (std::string& table : tableStatements(name_, db.user)) {
    statements.push_back(std::move(table));
  }
  // MySQL treats the same user at two hosts as two accounts, so each needs its own grant.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    statements.push_back(
        fmt::format("GRANT INSERT, SELECT ON `{}`.* TO '{}'@'{}'", name_, db.user, host));
  }
  for (const std::string& sql : statements) {
    if (auto error = root_->Execute(sql)) ADD_FAILURE() << error->message();
  }
}

ScratchDatabase::~ScratchDatabase() {
  if (!root_) return;
  // IF EXISTS lets this succeed even when the database was never created.
  if (auto error = root_->Execute(fmt::format("DROP DATABASE IF EXISTS `{}`", name_))) {
    ADD_FAILURE() << error->message();
  }
}

MaybeError ScratchDatabase::Execute(const std::string& sql) {
  if (!root_) return Error("no root connection");
  return root_->Execute(sql);
}

}  // namespace nimbrel::testing
