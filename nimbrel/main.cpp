// The service's entry: options, configuration, logger, database client, then the UDP intake.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/dborm/db_client.h"
#include "lib/global/build_info.h"
#include "lib/log/init_logger.h"
#include "lib/log/logger.h"
#include "nimbrel/config/command_line.h"
#include "nimbrel/config/config.h"
#include "nimbrel/flow_actions.h"
#include "nimbrel/intake.h"

namespace {

void writeAll(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// A start-up failure: "<message> <error text>" on standard output, then the exit status.
[[noreturn]] void failStartup(const std::string& message, const nimbrel::Error& error, int status) {
  writeAll(stdout, message + " " + error.message() + "\n");
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nimbrel;
  const std::vector<std::string> args(argv, argv + argc);
  const config::CommandLine options = config::ParseCommandLine(args);
  if (options.exitStatus) {
    writeAll(stdout, options.out);
    writeAll(stderr, options.err);
    return *options.exitStatus;
  }
  const config::YamlConfig conf = config::ReadConfig(options.configPath);

  const log::LogLevel level = config::GetLogLevel(conf);
  // A logger.file the log writer cannot name files by ends the process before anything else
  // starts, with a status of its own.
  if (MaybeError error = log::InitLogger(conf.Logger.File, conf.Logger.Duration, conf.Logger.Count,
                                         "zelm:nimbrel", level)) {
    failStartup("InitLogger err:", *error, 4);
  }
  log::Debugf("ZELM nimbrel version: {}\n", global::Version);
  log::Infof("========================= ZELM nimbrel startup =========================");
  log::Infof("ZELM nimbrel version: {} {} {}", global::Version, global::BuildTime,
             global::BuildToolVersion);

  const config::DbConfig& db = conf.Database;
  if (MaybeError error = dborm::InitDbClient(db.Type, db.User, db.Password, db.Host, db.Port,
                                             db.Name, db.ConnParam)) {
    failStartup("dborm.initDbClient err:", *error, 2);
  }

  if (conf.Dissector.Mode == "resident") {
    UseResidentDissectors(std::chrono::seconds(conf.Dissector.Timeout));
  }
  udpServer(conf.Gtp.Addr);
}
