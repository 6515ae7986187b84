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
  if (std::optional<OpenFailure> failure = session.open(config)) {
    fmt::print(err, "retention: {}\n", failure->error.message());
    return exitStatus(*failure);
  }
  const std::string& database = config.Database.Name;
  if (MaybeError error = useDatabase(session, database)) {
    fmt::print(err, "retention: {}\n", error->message());
    return 1;
  }
  Checked<Day> today = serverToday(session);
  Checked<TableState> state = traceDataState(session, database);
  if (!today || !state) {
    fmt::print(err, "retention: reading trace_data's partitions failed: {}\n",
               (!today ? today.error() : state.error()).message());
    return 1;
  }
  if (!state->partitioned || !state->hasCatchAll()) {
    fmt::print(err, "retention: trace_data {}; run nimbrel-admin schema first\n",
               !state->exists ? "does not exist" : "is not partitioned by day");
    return 1;
  }
  const std::vector<Day> existing = state->dailyDays();
  const RetentionPlan plan =
      planRetention(existing, *today, static_cast<int>(config.Retention.Days),
                    static_cast<int>(config.Retention.AheadDays));
  int status = 0;
  if (!plan.add.empty()) {
    if (MaybeError error = session.execute(addPartitionsSql(plan.add))) {
      fmt::print(err, "retention: adding partitions {} to {} failed: {}\n",
                 partitionName(plan.add.front()), partitionName(plan.add.back()),
                 error->message());
      status = 1;
    } else {
      fmt::print(out, "added partitions {} to {}\n", partitionName(plan.add.front()),
                 partitionName(plan.add.back()));
    }
  }
  for (Day day : plan.drop) {
    if (day >= *today) continue;  // never today's or a later day, whatever the plan says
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
