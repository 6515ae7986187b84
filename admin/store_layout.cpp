/*
 * Turns the server's answers about `trace_data` into typed values that callers can decide on. Each
 * function sends its SQL through the caller's open `StoreSession` and hands a failure back as an
 * error value. `traceDataState` gathers the partitions in one pass over `information_schema`, and
 * the `TableState` methods then work on that copy without asking the server again.
 * `partitionHasRows` names the table without its database, so `useDatabase` has to succeed on the
 * same session first.
 */
#include "admin/store_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "admin/schema_sql.h"

namespace nimbrel::admin {
namespace {

// NULL gives 0, and so does text that does not start with a number, because `from_chars` then
// leaves `value` as it was.
std::int64_t number(const std::optional<std::string>& field) {
  std::int64_t value = 0;
  if (field) std::from_chars(field->data(), field->data() + field->size(), value);
  return value;
}

}  // namespace

std::vector<Day> TableState::dailyDays() const {
  std::vector<Day> days;
  for (const PartitionInfo& partition : partitions) {
    // Partitions without a day, such as the catch-all, are left out, so fewer days than partitions
    // is normal.
    if (partition.day) days.push_back(*partition.day);
  }
  std::sort(days.begin(), days.end());
  return days;
}

bool TableState::hasCatchAll() const {
  return std::any_of(partitions.begin(), partitions.end(),
                     [](const PartitionInfo& p) { return p.name == kCatchAllPartition; });
}

MaybeError useDatabase(StoreSession& session, const std::string& database) {
  if (MaybeError error = session.execute("USE " + quoteIdentifier(database))) {
    return Error(fmt::format("database {}: {}", database, error->message()));
  }
  return std::nullopt;
}

Checked<Day> serverToday(StoreSession& session) {
  Checked<std::vector<Row>> rows = session.query("SELECT CURDATE()");
  if (!rows) return rows.error();
  // The field is checked for NULL here because the lines below dereference it.
  if (rows->size() != 1 || rows->front().empty() || !rows->front()[0]) {
    return Error("the server gave no date");
  }
  const std::optional<Day> today = parseDayText(*rows->front()[0]);
  if (!today) return Error("the server's date is not a date: " + *rows->front()[0]);
  return *today;
}

Checked<TableState> traceDataState(StoreSession& session, const std::string& database) {
  const std::string sql = fmt::format(
      "SELECT PARTITION_NAME, TABLE_ROWS, DATA_LENGTH + INDEX_LENGTH "
      "FROM information_schema.PARTITIONS WHERE TABLE_SCHEMA = {} AND TABLE_NAME = 'trace_data' "
      "ORDER BY PARTITION_ORDINAL_POSITION",
      session.literal(database));
  Checked<std::vector<Row>> rows = session.query(sql);
  if (!rows) return rows.error();
  TableState state;
  // `information_schema` lists no row for a table that does not exist, so a missing table is a
  // state and not an error.
  state.exists = !rows->empty();
  for (const Row& row : *rows) {
    // Added before the name check, so an unpartitioned table's rows count too: two partitions of
    // 10 and 5 rows give 15.
    state.rows += number(row[1]);
    if (!row[0]) continue;  // an unpartitioned table has one row without a partition name
    state.partitioned = true;
    state.partitions.push_back(PartitionInfo{.name = *row[0],
                                             .day = partitionDay(*row[0]),
                                             .rows = number(row[1]),
                                             .bytes = number(row[2])});
  }
  return state;
}

Checked<bool> partitionHasRows(StoreSession& session, const std::string& partition) {
  Checked<std::vector<Row>> rows = session.query(
      fmt::format("SELECT 1 FROM `trace_data` PARTITION ({}) LIMIT 1", quoteIdentifier(partition)));
  if (!rows) return rows.error();
  return !rows->empty();
}

}  // namespace nimbrel::admin
