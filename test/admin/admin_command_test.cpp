// nimbrel-admin against a real MariaDB: the layout it creates, the accounts, retention over days
// of rows, the upgrade of an unpartitioned table, and its failures.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "admin/partition_days.h"
#include "test/admin/admin_store.h"
#include "test/support/throwaway_server.h"

namespace nimbrel::testing {
namespace {

using admin::Day;
using std::chrono::days;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Asks the server rather than the local clock, since the partitions follow the server's date. The
// client's output ends in a newline, which is trimmed before parsing; text that is no day fails
// the test without stopping it and gives a default Day.
Day serverToday(AdminStore& store) {
  std::string text = store.ServerSql("SELECT CURDATE()");
  text.erase(text.find_last_not_of('\n') + 1);
  const std::optional<Day> today = admin::parseDayText(text);
  EXPECT_TRUE(today) << text;
  return today.value_or(Day());
}

// Midday of a day, as seconds since the epoch in the server's time zone.
std::string middayOf(AdminStore& store, Day day) {
  // The server converts the text, so its time zone applies and not the test's. Noon is well away
  // from either midnight, so the value stays inside the intended day.
  std::string epoch =
      store.ServerSql(fmt::format("SELECT UNIX_TIMESTAMP('{} 12:00:00')", admin::dayText(day)));
  epoch.erase(epoch.find_last_not_of('\n') + 1);
  return epoch;
}

// Both ends are included and the catch-all comes last: today to today + 3 gives four day names and
// the catch-all, five in all.
std::vector<std::string> partitionNames(Day first, Day last) {
  std::vector<std::string> names;
  for (Day day = first; day <= last; day += days(1)) names.push_back(admin::partitionName(day));
  names.emplace_back(admin::kCatchAllPartition);
  return names;
}

// Two rows stored at midday of the day, as the server would store them then.
void insertRowsOn(AdminStore& store, Day day) {
  // SET timestamp fixes the clock of this client's session alone, so the server fills stored_at
  // with that day. task_id becomes the days since the epoch, for example 1700000000 DIV 86400 =
  // 19675, far above the 0 to 999 that unpartitionedTable gives its rows.
  store.RootSql(fmt::format(
      "SET timestamp = {0}; INSERT INTO trace_data (task_id, imsi, src_addr, dst_addr, if_type,"
      " msg_type, msg_direct, length, timestamp, raw_msg, dec_msg) VALUES"
      " ({0} DIV 86400, '001010123456789', '10.0.0.1:1', '10.0.0.2:2', 1, 2, 0, 4, {0}, 'abcd',"
      " ''), ({0} DIV 86400, '001010123456789', '10.0.0.1:1', '10.0.0.2:2', 1, 2, 1, 4, {0},"
      " 'abcd', '')",
      middayOf(store, day)));
}

int rowsOn(AdminStore& store, Day day) {
  // The half-open range counts a midnight to the day it begins. std::stoi stops at the newline
  // after the number, but throws if a failed query returned error text instead.
  return std::stoi(store.RootSql(
      fmt::format("SELECT COUNT(*) FROM trace_data WHERE stored_at >= '{}' AND stored_at < '{}'",
                  admin::dayText(day), admin::dayText(day + days(1)))));
}

// Gives each test its own AdminStore on the test server. Without a server SetUp skips, and
// GoogleTest then does not run the test body, so the bodies may dereference store_ unchecked.
class AdminCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = DatabaseOrSkip();
    if (!server_) GTEST_SKIP() << "no test database";
    store_.emplace(*server_);
  }

  std::optional<TestDatabase> server_;
  std::optional<AdminStore> store_;
};

// Walks through a first schema run on a store with no database yet, then what each account may do,
// then a second run that must leave layout and rows alone.
TEST_F(AdminCommandTest, SchemaLaysOutDailyPartitionsIndexesAndAccounts) {
  AdminStore& store = *store_;
  const std::string config = store.WriteConfig();
  const AdminRun first = store.Run(config, {"schema"});
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_THAT(first.output, Not(HasSubstr(store.servicePassword())));
  EXPECT_THAT(first.output, Not(HasSubstr(store.readPassword())));

  const Day today = serverToday(store);
  EXPECT_THAT(store.Partitions(), ElementsAreArray(partitionNames(today, today + days(3))));
  // BINARY sorts the names by byte, which puts upper-case PRIMARY before imsi_time. stored_at is
  // in the primary key because MariaDB requires every unique key of a partitioned table to contain
  // the columns it is partitioned by.
  EXPECT_EQ(store.RootSql(
                "SELECT INDEX_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX)"
                " FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE()"
                " AND TABLE_NAME = 'trace_data' GROUP BY INDEX_NAME ORDER BY BINARY INDEX_NAME"),
            "PRIMARY\tid,stored_at\nimsi_time\timsi,timestamp\ntask_time\ttask_id,timestamp\n"
            "time\ttimestamp\n");

  // The service's insert, as it sends it, names its twelve columns; the server fills stored_at.
  const std::string insert =
      "INSERT INTO `trace_data` (`task_id`,`imsi`,`msisdn`,`src_addr`,`dst_addr`,`if_type`,"
      "`msg_type`,`msg_direct`,`length`,`timestamp`,`raw_msg`,`dec_msg`) VALUES "
      "(7,'001010000000001',"
      "'','10.0.0.1:80','10.0.0.2:80',1,2,0,3,1,_binary'abc','')";
  const AdminRun inserted = store.SqlAs(store.serviceUser(), store.servicePassword(), insert);
  EXPECT_EQ(inserted.status, 0) << inserted.output;
  EXPECT_EQ(rowsOn(store, today), 1);
  // Each account may do its one thing only.
  EXPECT_THAT(
      store.SqlAs(store.serviceUser(), store.servicePassword(), "SELECT COUNT(*) FROM trace_data")
          .output,
      HasSubstr("SELECT command denied"));
  EXPECT_THAT(
      store.SqlAs(store.serviceUser(), store.servicePassword(), "DELETE FROM trace_data").output,
      HasSubstr("command denied"));
  const AdminRun read =
      store.SqlAs(store.readUser(), store.readPassword(), "SELECT task_id FROM trace_data");
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, "7\n");
  EXPECT_THAT(store.SqlAs(store.readUser(), store.readPassword(), insert).output,
              HasSubstr("INSERT command denied"));
  EXPECT_THAT(
      store.SqlAs(store.readUser(), store.readPassword(), "SELECT COUNT(*) FROM trace_batch")
          .output,
      HasSubstr("SELECT command denied"));

  // Run again it changes nothing and keeps the rows.
  const AdminRun again = store.Run(config, {"schema"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_THAT(again.output, HasSubstr("trace_data is partitioned (5 partitions)"));
  EXPECT_EQ(rowsOn(store, today), 1);
}

// Builds the tables from the printed statements and compares them with those schema makes itself,
// so a difference between the printed and the executed layout fails here.
TEST_F(AdminCommandTest, DryRunPrintsTheTablesSchemaCreatesWithoutPasswords) {
  AdminStore& store = *store_;
  const std::string config = store.WriteConfig();
  const AdminRun dryRun = store.Run(config, {"schema", "--dry-run"});
  ASSERT_EQ(dryRun.status, 0) << dryRun.output;
  EXPECT_THAT(dryRun.output, Not(HasSubstr(store.servicePassword())));
  EXPECT_THAT(dryRun.output, Not(HasSubstr(store.readPassword())));
  EXPECT_TRUE(store.Partitions().empty()) << "a dry run changes nothing";

  // Its CREATE TABLE statements, run by hand, give the tables that schema makes.
  store.CreateDatabase();
  // A statement ends at a semicolon followed by two newlines, three characters, hence end + 3.
  // Pieces that do not begin with CREATE TABLE are passed over.
  for (std::size_t start = 0, end; (end = dryRun.output.find(";\n\n", start)) != std::string::npos;
       start = end + 3) {
    const std::string sql = dryRun.output.substr(start, end - start);
    if (sql.starts_with("CREATE TABLE")) store.RootSql(sql);
  }
  // SHOW CREATE TABLE prints the partition clause as well as columns and indexes, so comparing the
  // text also compares the partitions.
  const std::string byHand = store.RootSql("SHOW CREATE TABLE trace_data") +
                             store.RootSql("SHOW CREATE TABLE trace_batch");
  // The tables must be gone, or schema would find the hand-made ones and the comparison would set
  // them against themselves.
  store.RootSql("DROP TABLE trace_data, trace_batch");
  const AdminRun schema = store.Run(config, {"schema"});
  ASSERT_EQ(schema.status, 0) << schema.output;
  EXPECT_EQ(store.RootSql("SHOW CREATE TABLE trace_data") +
                store.RootSql("SHOW CREATE TABLE trace_batch"),
            byHand);
}

TEST_F(AdminCommandTest, RetentionDropsOnlyDaysPastKeepingAndMakesTheComingOnes) {
  AdminStore& store = *store_;
  const Day today = serverToday(store);
  // The store as it was laid out ten days ago, the timer never run since: the later days' rows
  // went into the catch-all partition.
  const std::string tenDaysAgo = middayOf(store, today - days(10));
  // The timestamp parameter sets the session's clock, so this schema run takes the day ten days
  // back as its today and makes partitions for days -10 to -7 and the catch-all.
  const std::string then = store.WriteConfig("", "charset=utf8mb4&timestamp=" + tenDaysAgo);
  ASSERT_EQ(store.Run(then, {"schema"}).status, 0);
  EXPECT_THAT(store.Partitions(),
              ElementsAreArray(partitionNames(today - days(10), today - days(7))));
  for (int offset = -10; offset <= 2; ++offset) insertRowsOn(store, today + days(offset));

  const std::string now = store.WriteConfig("retention:\n  days: 5\n  aheadDays: 3\n");
  const AdminRun retention = store.Run(now, {"retention"});
  ASSERT_EQ(retention.status, 0) << retention.output;
  // Keeping five days leaves today - 5 as the oldest partition; with three days ahead that is nine
  // days and the catch-all.
  EXPECT_THAT(store.Partitions(),
              ElementsAreArray(partitionNames(today - days(5), today + days(3))));
  for (int offset = -10; offset <= 2; ++offset) {
    // Days -10 to -7 had partitions of their own and are gone; days -6 to 2 keep both rows
    // although they started in the catch-all.
    EXPECT_EQ(rowsOn(store, today + days(offset)), offset < -6 ? 0 : 2) << "day " << offset;
  }
  // The gap's last day (-6) went into the first day kept; the days before it were dropped
  // with their partitions.
  EXPECT_THAT(retention.output,
              HasSubstr("dropped partition " + admin::partitionName(today - days(10))));

  const AdminRun again = store.Run(now, {"retention"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_THAT(again.output, HasSubstr("nothing to do"));

  // A single day kept still spares today's and the later partitions.
  const AdminRun shortest = store.Run(store.WriteConfig("retention:\n  days: 1\n"), {"retention"});
  ASSERT_EQ(shortest.status, 0) << shortest.output;
  EXPECT_THAT(store.Partitions(),
              ElementsAreArray(partitionNames(today - days(1), today + days(3))));
  for (int offset = -1; offset <= 2; ++offset) {
    EXPECT_EQ(rowsOn(store, today + days(offset)), 2) << "day " << offset;
  }

  // The newest day expected is today + 2, the last one with rows, although a partition for today +
  // 3 exists.
  const AdminRun status = store.Run(now, {"status"});
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_THAT(status.output,
              HasSubstr(fmt::format("oldest day: {} ({})", admin::dayText(today - days(1)),
                                    admin::partitionName(today - days(1)))));
  EXPECT_THAT(status.output,
              HasSubstr(fmt::format("newest day: {} ({})", admin::dayText(today + days(2)),
                                    admin::partitionName(today + days(2)))));
}

// The table of earlier versions (no stored_at, no partitions, the primary key only) holding rows
// 1..rows, with the server's estimate of its size brought up to date.
void unpartitionedTable(AdminStore& store, int rows) {
  // The database must exist before RootSql can select it. seq_1_to_N is a virtual table of
  // MariaDB's sequence engine that yields 1 to N, so timestamp equals the row's number and task_id
  // stays within 0 to 999.
  store.CreateDatabase();
  store.RootSql(ReadText(SourceDir() + "/bench/store/old_layout.sql"));
  store.RootSql(fmt::format(
      "INSERT INTO trace_data (task_id, imsi, src_addr, dst_addr, if_type, msg_type, msg_direct,"
      " length, timestamp, raw_msg, dec_msg) SELECT seq MOD 1000, LPAD(seq MOD 5000, 15, '0'),"
      " '10.0.0.1:1', '10.0.0.2:2', 1, 2, 0, 4, seq, 'abcd', '' FROM seq_1_to_{};"
      " ANALYZE TABLE trace_data",
      rows));
}

TEST_F(AdminCommandTest, UpgradeKeepsEveryRowAndWaitsForConfirmationWhenLarge) {
  AdminStore& store = *store_;
  unpartitionedTable(store, 1200000);  // just past the size that needs --yes
  // The count and the two sums stand in for comparing 1.2 million rows one by one: a lost or
  // doubled row changes the count, a changed id or timestamp shifts a sum.
  const std::string before =
      store.RootSql("SELECT COUNT(*), SUM(id), SUM(timestamp) FROM trace_data");
  const std::string config = store.WriteConfig();

  const AdminRun refused = store.Run(config, {"schema"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.output, HasSubstr("Run again with --yes to start it."));
  EXPECT_TRUE(store.Partitions().empty()) << "nothing changed";

  const AdminRun upgraded = store.Run(config, {"schema", "--yes"});
  ASSERT_EQ(upgraded.status, 0) << upgraded.output;
  EXPECT_THAT(upgraded.output, HasSubstr("upgraded trace_data in"));
  const Day today = serverToday(store);
  EXPECT_THAT(store.Partitions(), ElementsAreArray(partitionNames(today, today + days(3))));
  EXPECT_EQ(store.RootSql("SELECT COUNT(*), SUM(id), SUM(timestamp) FROM trace_data"), before);
  // The old table had no stored_at, so the upgraded rows all count as stored on the day of the
  // upgrade.
  EXPECT_EQ(rowsOn(store, today), 1200000);
  // New rows continue the ids.
  insertRowsOn(store, today);
  // A task_id above 1000 picks out the two new rows, as the old ones have at most 999.
  EXPECT_EQ(store.RootSql("SELECT MIN(id) > 1200000 FROM trace_data WHERE task_id > 1000"), "1\n");
}

// One hundred rows are below the size that needs --yes, so a plain schema run upgrades at once;
// the ids must still run from 1 to 100.
TEST_F(AdminCommandTest, SmallUnpartitionedTableIsUpgradedWithoutAsking) {
  AdminStore& store = *store_;
  unpartitionedTable(store, 100);
  const AdminRun upgraded = store.Run(store.WriteConfig(), {"schema"});
  ASSERT_EQ(upgraded.status, 0) << upgraded.output;
  EXPECT_EQ(store.RootSql("SELECT COUNT(*), MIN(id), MAX(id) FROM trace_data"), "100\t1\t100\n");
  EXPECT_EQ(store.Partitions().size(), 5u);
}

// A missing or wrong setting: status 2 and a line naming it; the store is not touched.
struct SettingCase {
  const char* what;
  std::string adminUser, passwordFile, extraYaml;
  const char* command;
  std::string line;
};

TEST_F(AdminCommandTest, RefusesMissingOrUnsafeSettings) {
  AdminStore& store = *store_;
  TempDir dir;
  const std::string open = dir / "open.password";
  std::ofstream(open) << "secret\n";
  ::chmod(open.c_str(), 0644);
  // Holds just a newline, which must count as no password; mode 0600 keeps the case from failing
  // on permissions first.
  const std::string empty = dir / "empty.password";
  std::ofstream(empty) << "\n";
  ::chmod(empty.c_str(), 0600);
  // Copied first, because the loop overwrites store.adminPasswordFile.
  const std::string good = store.adminPasswordFile;
  const SettingCase cases[] = {
      {"no admin user", "", good, "", "status", "status: admin.user is not set"},
      {"no password file", "nimbrel_admin", "/nonexistent/admin.password", "", "retention",
       "retention: admin.passwordFile: open /nonexistent/admin.password"},
      {"readable by all", "nimbrel_admin", open, "", "status", "may be read by anyone"},
      {"empty password", "nimbrel_admin", empty, "", "status", "holds no password"},
      {"service as admin", store.serviceUser(), good, "", "schema",
       "schema: database.user must not be admin.user"},
      {"no retention below a day", "nimbrel_admin", good, "retention:\n  days: 0\n", "retention",
       "retention.days must be between 1 and 36500, not 0"},
  };
  for (const SettingCase& c : cases) {
    store.adminUser = c.adminUser;
    store.adminPasswordFile = c.passwordFile;
    const AdminRun run = store.Run(store.WriteConfig(c.extraYaml), {c.command});
    EXPECT_EQ(run.status, 2) << c.what << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.line)) << c.what;
  }
  EXPECT_TRUE(store.Partitions().empty());
}

// Runs on a server of its own, since it stops and restarts it; DatabaseOrSkip serves here just to
// decide whether to skip. server is declared before store, so the store's destructor drops its
// database while the server object still exists.
TEST(AdminServerDownTest, FailedStepSaysSoAndTheNextRunCompletesIt) {
  if (!DatabaseOrSkip()) GTEST_SKIP() << "no test database";
  ThrowawayServer server;
  AdminStore store(server.database());
  const std::string config = store.WriteConfig();
  ASSERT_EQ(store.Run(config, {"schema"}).status, 0);
  // A day ahead and the catch-all lost to hand-made changes.
  store.RootSql("ALTER TABLE trace_data DROP PARTITION pmax, " +
                admin::partitionName(serverToday(store) + days(3)));

  server.stop();
  const AdminRun down = store.Run(config, {"retention"});
  // A step that fails on the server gives status 1; the settings cases above expect 2.
  EXPECT_EQ(down.status, 1);
  EXPECT_THAT(down.output, HasSubstr("retention: cannot connect to 127.0.0.1:" + server.port() +
                                     " as nimbrel_admin: "));
  server.start();
  const AdminRun next = store.Run(config, {"retention"});
  EXPECT_EQ(next.status, 0) << next.output;
  const Day today = serverToday(store);
  const std::string ahead = admin::partitionName(today + days(3));
  // A single day was missing, so the range named in the message begins and ends with it.
  EXPECT_THAT(next.output, HasSubstr("added partitions " + ahead + " to " + ahead + " and pmax"));
  EXPECT_THAT(store.Partitions(), ElementsAreArray(partitionNames(today, today + days(3))));
}

}  // namespace
}  // namespace nimbrel::testing
