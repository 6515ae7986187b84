// nimbrel-admin retention: partitions made ahead of time, and whole days dropped past keeping.
// Every step stands alone, so a run that fails half-way is completed by the next one.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "admin/commands.h"
#include "admin/schema_sql.h"
#include "admin/store_layout.h"

namespace nimbrel::admin {

int runRetention(const config::YamlConfig& config, std::ostream& out, std::ostream& err) {
  StoreSession session;
  std::variant<StoreView, int> view = openStoreView(session, config, "retention", err);
  if (const int* status = std::get_if<int>(&view)) return *status;
  const Day today = std::get<StoreView>(view).today;
  const TableState& state = std::get<StoreView>(view).state;
  if (!state.partitioned) {
    fmt::print(err, "retention: trace_data {}; run nimbrel-admin schema first\n",
               !state.exists ? "does not exist" : "is not partitioned by day");
    return 1;
  }
  const std::vector<Day> existing = state.dailyDays();
  const RetentionPlan plan = planRetention(existing, today, static_cast<int>(config.Retention.Days),
                                           static_cast<int>(config.Retention.AheadDays));
  int status = 0;
  // A catch-all lost to a hand-made change is put back with the days, so inserts cannot fail.
  const bool catchAll = state.hasCatchAll();
  if (!plan.add.empty() || !catchAll) {
    std::string added = plan.add.empty() ? std::string()
                                         : fmt::format("{} to {}", partitionName(plan.add.front()),
                                                       partitionName(plan.add.back()));
    if (!catchAll) added += fmt::format("{}{}", added.empty() ? "" : " and ", kCatchAllPartition);
    if (MaybeError error = session.execute(addPartitionsSql(plan.add, catchAll))) {
      fmt::print(err, "retention: adding partitions {} failed: {}\n", added, error->message());
      status = 1;
    } else {
      fmt::print(out, "added partitions {}\n", added);
    }
  }
  for (Day day : plan.drop) {
    if (day >= today) continue;  // never today's or a later day, whatever the plan says
    if (MaybeError error = session.execute(dropPartitionSql(day))) {
      fmt::print(err, "retention: dropping partition {} failed: {}\n", partitionName(day),
                 error->message());
      status = 1;
      continue;
    }
    fmt::print(out, "dropped partition {}\n", partitionName(day));
  }
  if (status == 0 && plan.add.empty() && plan.drop.empty()) {
    fmt::print(out, "nothing to do: {} days kept, partitions ready until {}\n",
               config.Retention.Days, dayText(existing.back()));
  }
  return status;
}

}  // namespace nimbrel::admin
