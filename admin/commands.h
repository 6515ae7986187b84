// The commands of nimbrel-admin. Each writes what it did to out and each failure as one line to
// err, and returns the exit status: 0 done, 1 a step failed (the next run picks up where this one
// stopped), 2 a setting is missing or wrong.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <variant>

#include "admin/store_layout.h"
#include "admin/store_session.h"
#include "nimbrel/config/config.h"

namespace nimbrel::admin {

// Above this many rows an upgrade of an unpartitioned trace_data waits for --yes: it copies every
// row and holds inserts back meanwhile (docs/database.md gives the measured cost).
inline constexpr std::int64_t kUpgradeConfirmRows = 1'000'000;

inline int exitStatus(const OpenFailure& failure) { return failure.setting ? 2 : 1; }

// What retention and status start from: the server's date and trace_data's partitions.
struct StoreView {
  Day today;
  TableState state;
};

// Opens session as the admin, chooses the configured database and reads the view. On failure
// writes the line, prefixed with command, to err and gives the exit status.
std::variant<StoreView, int> openStoreView(StoreSession& session, const config::YamlConfig& config,
                                           std::string_view command, std::ostream& err);

struct SchemaOptions {
  bool dryRun = false;     // print the statements of a new store and change nothing
  bool confirmed = false;  // --yes: upgrade a large table
};

// Creates or upgrades the database, trace_data with its partitions, trace_batch and the
// accounts.
int runSchema(const config::YamlConfig& config, const SchemaOptions& options, std::ostream& out,
              std::ostream& err);

// Makes the partitions of the coming days and drops those past retention.days.
int runRetention(const config::YamlConfig& config, std::ostream& out, std::ostream& err);

// The partitions with their rows and bytes, and the oldest and newest day that hold rows.
int runStatus(const config::YamlConfig& config, std::ostream& out, std::ostream& err);

}  // namespace nimbrel::admin
