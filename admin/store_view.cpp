// The start that retention and status share.
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "admin/commands.h"

namespace nimbrel::admin {

// Gives either the view or the exit status for the command to return, with the reason already
// printed to `err` after the command's name. A missing `trace_data` still gives a view, with
// `exists` false.
std::variant<StoreView, int> openStoreView(StoreSession& session, const config::YamlConfig& config,
                                           std::string_view command, std::ostream& err) {
  if (std::optional<OpenFailure> failure = session.open(config)) {
    fmt::print(err, "{}: {}\n", command, failure->error.message());
    return exitStatus(*failure);
  }
  const std::string& database = config.Database.Name;
  if (MaybeError error = useDatabase(session, database)) {
    fmt::print(err, "{}: {}\n", command, error->message());
    return 1;
  }
  Checked<Day> today = serverToday(session);
  Checked<TableState> state = traceDataState(session, database);
  // Both queries have run by now; if both failed, only the date's error is printed.
  if (!today || !state) {
    fmt::print(err, "{}: reading trace_data's partitions failed: {}\n", command,
               (!today ? today.error() : state.error()).message());
    return 1;
  }
  return StoreView{*today, *std::move(state)};
}

}  // namespace nimbrel::admin
