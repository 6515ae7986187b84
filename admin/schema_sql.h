// The statements that lay out the store: the database, the tables with their daily partitions,
// the upgrade of an unpartitioned trace_data, and the accounts with their grants.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/partition_days.h"

namespace nimbrel::admin {

// Writes a text as an SQL string literal. The real runs escape on the open connection (its
// character set and the server's quoting mode); the dry run shows a plain quoted form.
using LiteralWriter = std::function<std::string(std::string_view)>;

std::string quoteIdentifier(std::string_view name);  // `name`, with ` doubled
std::string plainLiteral(std::string_view text);     // 'text', with ' and \ doubled

std::string createDatabaseSql(std::string_view database);

// "PARTITION p20261217 VALUES LESS THAN (TO_DAYS('2026-12-18')), ..., PARTITION pmax VALUES
// LESS THAN MAXVALUE": a partition for each day, then the catch-all.
std::string partitionList(std::span<const Day> days);

// The table with its partitions, for days today..today+aheadDays.
std::string createTraceDataSql(std::span<const Day> days);
std::string createTraceBatchSql();

// One ALTER that turns the unpartitioned table of earlier versions into the partitioned one:
// every existing row stays and gets the time of the upgrade as its stored_at.
std::string upgradeTraceDataSql(std::span<const Day> days);

// Splits the catch-all partition into the given days and a new catch-all; without
// splitCatchAll (the table has none) adds the days and the catch-all after the last partition.
std::string addPartitionsSql(std::span<const Day> days, bool splitCatchAll);
std::string dropPartitionSql(Day day);

struct Account {
  std::string user;
  std::string host;
  std::string password;
};

// Creates the account when it is missing and sets its password either way, so that the
// configuration stays the one truth.
std::vector<std::string> accountSql(const Account& account, const LiteralWriter& literal);

// INSERT on trace_data; on trace_batch what batch mode needs to record and expire its batches.
std::vector<std::string> insertGrantsSql(std::string_view database, const Account& account,
                                         const LiteralWriter& literal);
// SELECT on trace_data and nothing else.
std::vector<std::string> readGrantsSql(std::string_view database, const Account& account,
                                       const LiteralWriter& literal);

}  // namespace nimbrel::admin
