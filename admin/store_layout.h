// What the server says about the store: its date, and trace_data's partitions with their rows
// and bytes (the server's estimates, which cost no scan).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/partition_days.h"
#include "admin/store_session.h"
#include "lib/global/checked.h"

namespace nimbrel::admin {

struct PartitionInfo {
  std::string name;
  std::optional<Day> day;  // the day of a daily partition; none for the catch-all
  std::int64_t rows = 0;
  std::int64_t bytes = 0;  // data and indexes
};

struct TableState {
  bool exists = false;
  bool partitioned = false;
  std::int64_t rows = 0;  // of the whole table
  std::vector<PartitionInfo> partitions;

  std::vector<Day> dailyDays() const;  // ascending
  bool hasCatchAll() const;
};

// USE the configured database; fails when it is missing.
[[nodiscard]] MaybeError useDatabase(StoreSession& session, const std::string& database);

// The server's date: stored_at is filled from the server's clock, so its days are the server's.
Checked<Day> serverToday(StoreSession& session);

Checked<TableState> traceDataState(StoreSession& session, const std::string& database);

// Whether a partition holds at least one row: an exact answer that reads one row at most.
Checked<bool> partitionHasRows(StoreSession& session, const std::string& partition);

}  // namespace nimbrel::admin
