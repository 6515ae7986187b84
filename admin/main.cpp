// nimbrel-admin: manages the trace store through the service's own configuration file.
#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "admin/commands.h"
#include "nimbrel/config/config.h"

namespace {

// Printed to stdout for -h and to stderr after a mistake, so a changed option or command needs its
// line here too.
constexpr std::string_view kUsage =
    "usage: nimbrel-admin -c <config> schema [--dry-run] [--yes] | retention | status\n"
    "  schema     create or upgrade the tables and the accounts (--dry-run: print the SQL;\n"
    "             --yes: upgrade a large unpartitioned table)\n"
    "  retention  make the coming days' partitions and drop those past retention.days\n"
    "  status     partitions, their rows and bytes, the oldest and newest day\n";

// Gives 2, the same status as a bad setting; an empty problem prints the usage text alone.
int usage(std::string_view problem) {
  if (!problem.empty()) std::cerr << "nimbrel-admin: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath = "./etc/nimbrelconf.yaml";
  std::string command;
  nimbrel::admin::SchemaOptions schema;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-c" || arg == "--config") {
      // Steps onto the value, so the loop does not read the path as an argument of its own; a
      // trailing -c has none.
      if (++i == argc) return usage("-c needs a file");
      configPath = argv[i];
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--dry-run" && command == "schema") {
      // Counts only once the word schema has been read: "schema --dry-run" works, while "--dry-run
      // schema" ends as an unexpected argument. The same holds for --yes.
      schema.dryRun = true;
    } else if (arg == "--yes" && command == "schema") {
      schema.confirmed = true;
    } else if (command.empty() && !arg.starts_with("-")) {
      // The first bare word is the command, known or not; a second one is refused below.
      command = arg;
    } else {
      return usage(fmt::format("unexpected argument {}", arg));
    }
  }
  if (command != "schema" && command != "retention" && command != "status") {
    return usage(command.empty() ? "no command given" : "unknown command " + command);
  }
  // Read after the command is checked, so a mistyped command is reported even where no
  // configuration file exists.
  const nimbrel::config::LoadResult loaded = nimbrel::config::LoadConfigFile(configPath);
  if (loaded.exitStatus != 0) {
    std::cerr << "nimbrel-admin: " << loaded.failureLine << "\n";
    return 2;
  }
  if (command == "schema")
    return nimbrel::admin::runSchema(loaded.config, schema, std::cout, std::cerr);
  if (command == "retention")
    return nimbrel::admin::runRetention(loaded.config, std::cout, std::cerr);
  return nimbrel::admin::runStatus(loaded.config, std::cout, std::cerr);
}
