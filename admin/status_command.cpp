// nimbrel-admin status: the partitions with the server's estimates of their rows and bytes, and
// the oldest and newest day that hold rows.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "admin/commands.h"
#include "admin/store_layout.h"

namespace nimbrel::admin {
namespace {

// The first partition in order that holds a row; the scan stops at the first such partition.
template <typename Iterator>
Checked<const PartitionInfo*> firstWithRows(StoreSession& session, Iterator begin, Iterator end) {
  // Works in either direction: runStatus passes forward iterators for the oldest day and reverse
  // ones for the newest. One query goes out per partition until a row is found, and the first
  // failed query ends the scan.
  for (Iterator it = begin; it != end; ++it) {
    Checked<bool> has = partitionHasRows(session, it->name);
    if (!has) return has.error();
    // Points into the caller's partition list, which must outlive the result.
    if (*has) return &*it;
  }
  // Null means that no partition holds a row, which is a result and not an error.
  return static_cast<const PartitionInfo*>(nullptr);
}

// A partition without a day is taken for the catch-all, whose rows lie past the daily bounds.
std::string dayOf(const PartitionInfo* partition) {
  if (partition == nullptr) return "none (no rows)";
  if (!partition->day) return fmt::format("later than every daily partition ({})", partition->name);
  return fmt::format("{} ({})", dayText(*partition->day), partition->name);
}

}  // namespace

int runStatus(const config::YamlConfig& config, std::ostream& out, std::ostream& err) {
  StoreSession session;
  std::variant<StoreView, int> view = openStoreView(session, config, "status", err);
  if (const int* status = std::get_if<int>(&view)) return *status;
  const Day today = std::get<StoreView>(view).today;
  const TableState& state = std::get<StoreView>(view).state;
  if (!state.exists) {
    fmt::print(err, "status: trace_data does not exist; run nimbrel-admin schema\n");
    return 1;
  }
  // An unpartitioned table is a state to report, so this returns 0, while a missing table above
  // returns 1.
  if (!state.partitioned) {
    fmt::print(out,
               "trace_data is not partitioned (about {} rows); nimbrel-admin schema upgrades it\n",
               state.rows);
    return 0;
  }
  fmt::print(out, "{:<12} {:>14} {:>16}\n", "partition", "rows (est.)", "bytes");
  std::int64_t bytes = 0;
  for (const PartitionInfo& partition : state.partitions) {
    fmt::print(out, "{:<12} {:>14} {:>16}\n", partition.name, partition.rows, partition.bytes);
    bytes += partition.bytes;
  }
  // The row total comes from the table state; just the bytes are summed here.
  fmt::print(out, "{:<12} {:>14} {:>16}\n", "total", state.rows, bytes);
  const auto& partitions = state.partitions;
  // The row counts printed above are estimates, so the ends are found by asking the partitions
  // themselves.
  Checked<const PartitionInfo*> oldest =
      firstWithRows(session, partitions.begin(), partitions.end());
  Checked<const PartitionInfo*> newest =
      firstWithRows(session, partitions.rbegin(), partitions.rend());
  // When both scans fail, the error of the oldest is the one shown.
  if (!oldest || !newest) {
    fmt::print(err, "status: reading the partitions' rows failed: {}\n",
               (!oldest ? oldest.error() : newest.error()).message());
    return 1;
  }
  fmt::print(out, "oldest day: {}\nnewest day: {}\n", dayOf(*oldest), dayOf(*newest));
  const std::vector<Day> days = state.dailyDays();
  const std::string readyUntil = days.empty() ? "none" : dayText(days.back());
  fmt::print(out, "server date: {}; {} days kept; partitions ready until {}\n", dayText(today),
             config.Retention.Days, readyUntil);
  // With server date 2026-12-17, a last partition p20261217 brings the warning and p20261218 does
  // not. Tomorrow's rows would still be stored, in the catch-all, so the status stays 0.
  if (days.empty() || days.back() <= today) {
    fmt::print(out, "warning: no partition for tomorrow yet; run nimbrel-admin retention\n");
  }
  return 0;
}

}  // namespace nimbrel::admin
