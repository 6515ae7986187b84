/*
 * Builds the SQL text of the store and runs none of it; callers execute the strings or print them.
 * createTraceDataSql and upgradeTraceDataSql share the texts for stored_at, the secondary keys and
 * the partitions, so a new and an upgraded table agree in these. partitionList serves both of them
 * and addPartitionsSql, and closes with the catch-all each time. The table statements name no
 * database, so the session must have chosen one first, while the grants name theirs.
 */
#include "admin/schema_sql.h"

#include <fmt/format.h>

namespace nimbrel::admin {
namespace {

// The columns the service inserts, then the one the server fills: the day a row was stored
// decides its partition, since the trace timestamp is in the sender's unit and clock.
constexpr std::string_view kServiceColumns =
    R"(  `id`         BIGINT            NOT NULL AUTO_INCREMENT,
  `task_id`    INT UNSIGNED      NOT NULL,
  `imsi`       VARBINARY(15)     NOT NULL,
  `msisdn`     VARCHAR(32)       NOT NULL DEFAULT '',
  `src_addr`   VARCHAR(21)       NOT NULL,
  `dst_addr`   VARCHAR(21)       NOT NULL,
  `if_type`    TINYINT UNSIGNED  NOT NULL,
  `msg_type`   TINYINT UNSIGNED  NOT NULL,
  `msg_direct` TINYINT UNSIGNED  NOT NULL,
  `length`     SMALLINT UNSIGNED NOT NULL,
  `timestamp`  BIGINT            NOT NULL,
  `raw_msg`    VARBINARY(2004)   NOT NULL,
  `dec_msg`    MEDIUMTEXT        NOT NULL,
)";

// DATETIME rather than TIMESTAMP: MySQL does not accept TO_DAYS of a TIMESTAMP column for
// partitioning, because its value depends on the session's time zone.
constexpr std::string_view kStoredAtColumn =
    "`stored_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP";

// The reads: a task's messages in time order, a subscriber's in time order, a time range. Every
// index costs each insert, so there are no more.
constexpr std::string_view kSecondaryKeys[] = {
    "KEY `task_time` (`task_id`, `timestamp`)",
    "KEY `imsi_time` (`imsi`, `timestamp`)",
    "KEY `time` (`timestamp`)",
};

// Takes the days in ascending order, since MySQL wants the bounds of range partitions strictly
// increasing.
std::string partitionClause(std::span<const Day> days) {
  return "PARTITION BY RANGE (TO_DAYS(`stored_at`)) (\n" + partitionList(days) + "\n)";
}

// User and host are two literals around a bare @; quoted as one text, the whole would be read as a
// user name.
std::string accountName(const Account& account, const LiteralWriter& literal) {
  return literal(account.user) + "@" + literal(account.host);
}

}  // namespace

// Doubling keeps a backtick inside the name from ending it: a`b becomes `a``b`.
std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted.push_back('`');
    quoted.push_back(c);
  }
  return quoted + "`";
}

// it's becomes 'it''s'. The doubled backslash is right for MySQL's default mode, but under
// NO_BACKSLASH_ESCAPES it would stand for two, which is why real runs escape through the session.
std::string plainLiteral(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted.push_back(c);
    quoted.push_back(c);
  }
  return quoted + "'";
}

std::string createDatabaseSql(std::string_view database) {
  return fmt::format("CREATE DATABASE IF NOT EXISTS {} CHARACTER SET utf8mb4",
                     quoteIdentifier(database));
}

std::string partitionList(std::span<const Day> days) {
  std::string list;
  for (Day day : days) {
    // The bound is exclusive, hence the next day: p20261231 takes the rows below 2027-01-01.
    list += fmt::format("  PARTITION {} VALUES LESS THAN (TO_DAYS('{}')),\n", partitionName(day),
                        dayText(day + std::chrono::days(1)));
  }
  // The daily lines end in a comma, so this one must follow. With no days the list is the
  // catch-all alone, which is what retention needs when just pmax is missing.
  return list + fmt::format("  PARTITION {} VALUES LESS THAN MAXVALUE", kCatchAllPartition);
}

// MySQL requires the partitioning column in every unique key, so stored_at joins the primary key;
// id comes first because InnoDB wants the AUTO_INCREMENT column to lead an index. The key
// therefore makes the pair unique, not id by itself.
std::string createTraceDataSql(std::span<const Day> days) {
  std::string keys;
  for (std::string_view key : kSecondaryKeys) keys += fmt::format(",\n  {}", key);
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS `trace_data` (\n{}  {},\n  PRIMARY KEY (`id`, `stored_at`){}\n"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4\n{}",
      kServiceColumns, kStoredAtColumn, keys, partitionClause(days));
}

// This table is not partitioned, so batch_id alone can be its key and refuses a batch recorded
// twice; the index on stored_at helps to find old batches.
std::string createTraceBatchSql() {
  return "CREATE TABLE IF NOT EXISTS `trace_batch` (\n"
         "  `batch_id`  BIGINT UNSIGNED NOT NULL,\n"
         "  `stored_at` TIMESTAMP       NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
         "  PRIMARY KEY (`batch_id`),\n"
         "  KEY `stored_at` (`stored_at`)\n"
         ") ENGINE=InnoDB";
}

// The old key is dropped and the new one added in the same ALTER, as MySQL does not leave an
// AUTO_INCREMENT column without a key. The old rows share the time of the upgrade, so they sit in
// one daily partition and expire together.
std::string upgradeTraceDataSql(std::span<const Day> days) {
  std::string keys;
  for (std::string_view key : kSecondaryKeys) keys += fmt::format(",\n  ADD {}", key);
  return fmt::format(
      "ALTER TABLE `trace_data`\n  ADD COLUMN {},\n  DROP PRIMARY KEY,\n"
      "  ADD PRIMARY KEY (`id`, `stored_at`){}\n{}",
      kStoredAtColumn, keys, partitionClause(days));
}

// MySQL cannot add a range partition after one that ends in MAXVALUE, so an existing catch-all is
// split instead; rows it already holds move to the day they belong to.
std::string addPartitionsSql(std::span<const Day> days, bool splitCatchAll) {
  if (!splitCatchAll) {
    return fmt::format("ALTER TABLE `trace_data` ADD PARTITION (\n{}\n)", partitionList(days));
  }
  return fmt::format("ALTER TABLE `trace_data` REORGANIZE PARTITION {} INTO (\n{}\n)",
                     kCatchAllPartition, partitionList(days));
}

std::string dropPartitionSql(Day day) {
  return fmt::format("ALTER TABLE `trace_data` DROP PARTITION {}", partitionName(day));
}

// The order matters: CREATE leaves an existing account as it is, and ALTER then sets the password
// for old and new alike.
std::vector<std::string> accountSql(const Account& account, const LiteralWriter& literal) {
  const std::string name = accountName(account, literal);
  const std::string password = literal(account.password);
  return {fmt::format("CREATE USER IF NOT EXISTS {} IDENTIFIED BY {}", name, password),
          fmt::format("ALTER USER {} IDENTIFIED BY {}", name, password)};
}

std::vector<std::string> insertGrantsSql(std::string_view database, const Account& account,
                                         const LiteralWriter& literal) {
  const std::string name = accountName(account, literal);
  const std::string db = quoteIdentifier(database);
  return {fmt::format("GRANT INSERT ON {}.`trace_data` TO {}", db, name),
          fmt::format("GRANT INSERT, SELECT, DELETE ON {}.`trace_batch` TO {}", db, name)};
}

std::vector<std::string> readGrantsSql(std::string_view database, const Account& account,
                                       const LiteralWriter& literal) {
  return {fmt::format("GRANT SELECT ON {}.`trace_data` TO {}", quoteIdentifier(database),
                      accountName(account, literal))};
}

}  // namespace nimbrel::admin
