// nimbrel-admin schema: the store laid out from nothing, or brought up to date, as often as run.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <ctime>

#include "admin/commands.h"
#include "admin/password_file.h"
#include "admin/schema_sql.h"
#include "admin/store_layout.h"

namespace nimbrel::admin {
namespace {

constexpr int kFailed = 1;
constexpr int kBadSetting = 2;

// Today and the days ahead that retention would make.
std::vector<Day> firstDays(Day today, std::int64_t aheadDays) {
  // Both ends count: aheadDays 3 gives four days, today first. The list holds at least today as
  // long as aheadDays is not negative, and layOutTraceData relies on that when it calls front()
  // and back().
  std::vector<Day> days;
  for (std::int64_t i = 0; i <= aheadDays; ++i) days.push_back(today + std::chrono::days(i));
  return days;
}

// Serves the dry run, which has no server to ask; a real run takes its date from serverToday. tm
// counts years from 1900 and months from 0, so December 2026 arrives as 126 and 11.
Day localToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Day(std::chrono::year(local.tm_year + 1900) /
             std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
             std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

// read stays empty when admin.readUser is not set, and the steps for the trace browser's account
// are then left out.
struct Accounts {
  Account insert;               // the service's
  std::optional<Account> read;  // the trace browser's
};

// Checks the account settings before anything is opened, so a mistake here ends the run with the
// store untouched. Without withPasswords neither the service's password nor the password file is
// needed, which lets the dry run work on a machine that has no secrets.
Checked<Accounts> accountsOf(const config::YamlConfig& config, bool withPasswords) {
  const config::DbConfig& db = config.Database;
  if (db.User.empty()) return Error("database.user is not set");
  // accountSql sets the password of an account that already exists, so a shared name could change
  // the login of the very account that runs these statements.
  if (db.User == config.Admin.User) {
    return Error("database.user must not be admin.user: the service's account may only insert");
  }
  if (withPasswords && db.Password.empty()) {
    return Error("database.password is empty; the service's account needs one");
  }
  Accounts accounts{.insert = {db.User, config.Admin.AccountHost, db.Password}, .read = {}};
  if (!config.Admin.ReadUser.empty()) {
    std::string password;
    if (withPasswords) {
      Checked<std::string> read =
          readPasswordFile("admin.readPasswordFile", config.Admin.ReadPasswordFile);
      if (!read) return read.error();
      password = *read;
    }
    // Both accounts get the same host part, admin.accountHost.
    accounts.read = Account{config.Admin.ReadUser, config.Admin.AccountHost, password};
  }
  return accounts;
}

// Puts each account's CREATE and ALTER before its grants, as a grant needs the account to be
// there. The service's account takes four statements and the reader's three, so a full setup runs
// seven.
std::vector<std::string> accountStatements(const std::string& database, const Accounts& accounts,
                                           const LiteralWriter& literal) {
  std::vector<std::string> statements = accountSql(accounts.insert, literal);
  for (std::string& grant : insertGrantsSql(database, accounts.insert, literal)) {
    statements.push_back(std::move(grant));
  }
  if (accounts.read) {
    for (std::string& sql : accountSql(*accounts.read, literal)) statements.push_back(sql);
    for (std::string& grant : readGrantsSql(database, *accounts.read, literal)) {
      statements.push_back(std::move(grant));
    }
  }
  return statements;
}

// The statements of a new store, for today by this machine's clock; passwords are not shown.
int printNewStore(const config::YamlConfig& config, std::ostream& out, std::ostream& err) {
  Checked<Accounts> accounts = accountsOf(config, false);
  if (!accounts) {
    fmt::print(err, "schema: {}\n", accounts.error().message());
    return kBadSetting;
  }
  // The placeholders name the setting each password comes from, so a reader of the printed SQL
  // knows what to fill in.
  accounts->insert.password = "<database.password>";
  if (accounts->read) accounts->read->password = "<admin.readPasswordFile>";
  const Day today = localToday();
  const std::vector<Day> days = firstDays(today, config.Retention.AheadDays);
  const std::string& database = config.Database.Name;
  // The same order as a real run: the database, the choice of it, the tables, then the accounts
  // with grants on those tables.
  std::vector<std::string> statements = {createDatabaseSql(database),
                                         "USE " + quoteIdentifier(database),
                                         createTraceDataSql(days), createTraceBatchSql()};
  // plainLiteral stands in for the session's own escaping, as there is no connection here.
  for (std::string& sql : accountStatements(database, *accounts, plainLiteral)) {
    statements.push_back(std::move(sql));
  }
  for (const std::string& sql : statements) fmt::print(out, "{};\n\n", sql);
  return 0;
}

// Creates trace_data, or upgrades the unpartitioned table of earlier versions.
int layOutTraceData(StoreSession& session, const config::YamlConfig& config,
                    const SchemaOptions& options, std::ostream& out, std::ostream& err) {
  const std::string& database = config.Database.Name;
  Checked<Day> today = serverToday(session);
  // The layout read here picks one of three ways: create a missing table, leave a partitioned one
  // as it is, or upgrade an unpartitioned one.
  Checked<TableState> state = traceDataState(session, database);
  if (!today || !state) {
    fmt::print(err, "schema: reading trace_data's layout failed: {}\n",
               (!today ? today.error() : state.error()).message());
    return kFailed;
  }
  const std::vector<Day> days = firstDays(*today, config.Retention.AheadDays);
  if (!state->exists) {
    if (MaybeError error = session.execute(createTraceDataSql(days))) {
      fmt::print(err, "schema: creating trace_data failed: {}\n", error->message());
      return kFailed;
    }
    fmt::print(out, "created trace_data with partitions {} to {} and {}\n",
               partitionName(days.front()), partitionName(days.back()), kCatchAllPartition);
    return 0;
  }
  // Adding days to a partitioned table is left to the retention command, so running schema again
  // does not move its partitions.
  if (state->partitioned) {
    fmt::print(out, "trace_data is partitioned ({} partitions)\n", state->partitions.size());
    return 0;
  }
  // Exactly 1,000,000 rows still go ahead without --yes; 1,000,001 do not. The refusal returns 1,
  // which also keeps runSchema from going on to trace_batch and the accounts.
  if (state->rows > kUpgradeConfirmRows && !options.confirmed) {
    fmt::print(err,
               "schema: trace_data holds about {} rows and is not partitioned; the upgrade copies "
               "every row and holds inserts back until it ends (see docs/database.md, "
               "\"Upgrade\"). Run again with --yes to start it.\n",
               state->rows);
    return kFailed;
  }
  fmt::print(out, "upgrading trace_data (about {} rows) ...\n", state->rows);
  // The ALTER below blocks for as long as the copy takes; without the flush a buffered stream
  // could hold the notice back until it is over.
  out.flush();
  // A steady clock, so a change of the system time during a long upgrade does not distort the
  // seconds reported.
  const auto start = std::chrono::steady_clock::now();
  // One statement does the whole change, so no half-upgraded layout is left between steps for a
  // later run to sort out.
  if (MaybeError error = session.execute(upgradeTraceDataSql(days))) {
    fmt::print(err, "schema: upgrading trace_data failed, the table is as it was: {}\n",
               error->message());
    return kFailed;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  fmt::print(out, "upgraded trace_data in {:.1f} s: partitions {} to {} and {}\n", took.count(),
             partitionName(days.front()), partitionName(days.back()), kCatchAllPartition);
  return 0;
}

}  // namespace

// Goes from settings to connection, database, tables and accounts, and returns at the first
// failure. The steps can be repeated: the CREATE statements carry IF NOT EXISTS, a partitioned
// table is left alone, and passwords and grants are set again, so a later run passes over what is
// done.
int runSchema(const config::YamlConfig& config, const SchemaOptions& options, std::ostream& out,
              std::ostream& err) {
  if (config.Database.Name.empty()) {
    fmt::print(err, "schema: database.name is not set\n");
    return kBadSetting;
  }
  // Returns before a session exists, so a dry run needs no server; it does need database.name,
  // checked above.
  if (options.dryRun) return printNewStore(config, out, err);
  Checked<Accounts> accounts = accountsOf(config, true);
  if (!accounts) {
    fmt::print(err, "schema: {}\n", accounts.error().message());
    return kBadSetting;
  }
  StoreSession session;
  if (std::optional<OpenFailure> failure = session.open(config)) {
    fmt::print(err, "schema: {}\n", failure->error.message());
    return exitStatus(*failure);
  }
  const std::string& database = config.Database.Name;
  if (MaybeError error = session.execute(createDatabaseSql(database))) {
    fmt::print(err, "schema: creating database {} failed: {}\n", database, error->message());
    return kFailed;
  }
  // The statements for trace_data and trace_batch name no database, so they land in the one chosen
  // here.
  if (MaybeError error = useDatabase(session, database)) {
    fmt::print(err, "schema: {}\n", error->message());
    return kFailed;
  }
  if (int status = layOutTraceData(session, config, options, out, err); status != 0) {
    return status;
  }
  // Must come before the accounts: MySQL refuses these table grants while the table does not
  // exist.
  if (MaybeError error = session.execute(createTraceBatchSql())) {
    fmt::print(err, "schema: creating trace_batch failed: {}\n", error->message());
    return kFailed;
  }
  // Holds the session by reference and so must not outlive it; the escaping follows the open
  // connection.
  const LiteralWriter literal = [&session](std::string_view text) { return session.literal(text); };
  for (const std::string& sql : accountStatements(database, *accounts, literal)) {
    // The statement holds a password: the error names the step only by its account.
    if (MaybeError error = session.execute(sql)) {
      fmt::print(err, "schema: setting up the accounts failed: {}\n", error->message());
      return kFailed;
    }
  }
  fmt::print(out, "account {}@{}: INSERT on trace_data; INSERT, SELECT, DELETE on trace_batch\n",
             accounts->insert.user, accounts->insert.host);
  if (accounts->read) {
    fmt::print(out, "account {}@{}: SELECT on trace_data\n", accounts->read->user,
               accounts->read->host);
  }
  return 0;
}

}  // namespace nimbrel::admin
