// The service's configuration: one YAML file with the sections logger, gtp and database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/global/error.h"
#include "lib/log/log_level.h"

namespace nimbrel::config {

inline constexpr std::string_view kDefaultConnParam =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

struct LoggerConfig {
  std::string File;
  std::string Level;
  std::int64_t Duration = 0;
  std::int64_t Count = 0;
};

struct GtpConfig {
  std::string Addr;
};

struct DbConfig {
  std::string Type = "mysql";
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port;
  std::string Name;
  std::string ConnParam{kDefaultConnParam};
  std::string Backup;
};

// How NGAP and PFCP messages reach the dissector: "spawn" runs tshark on a capture file per
// message; "resident" feeds long-lived dissector processes. Any other text means spawn.
// Timeout: seconds one dissection may take, 0 for no limit.
struct DissectorConfig {
  std::string Mode = "spawn";
  std::int64_t Timeout = 0;
};

// Keys in the file: logger.{file,level,duration,count}, gtp.addr,
// database.{type,user,password,host,port,name,connParam,backup}, dissector.{mode,timeout}.
struct YamlConfig {
  LoggerConfig Logger;
  GtpConfig Gtp;
  DbConfig Database;
  DissectorConfig Dissector;
};

struct DecodeResult {
  YamlConfig config{};
  MaybeError error;  // the YAML error text, naming the line
};

// Decodes a configuration text over the defaults. Keys match exactly (case included); unknown
// keys are ignored; a key without a value or with null keeps its default, a whole section too;
// a repeated key in the top level or a section is an error. A text key takes any scalar as
// written, an integer key only an unquoted YAML number (a fraction is cut toward zero).
[[nodiscard]] DecodeResult DecodeConfig(std::string_view text);

struct LoadResult {
  YamlConfig config{};
  int exitStatus = 0;         // 0 when loaded; 2 when unreadable; 3 when it does not decode
  std::string failureLine{};  // the line for standard output when exitStatus is not 0
};

// Reads and decodes the file at path.
[[nodiscard]] LoadResult LoadConfigFile(const std::string& path);

// Loads the file at path; on failure writes the failure line to standard output and ends the
// process with its status.
YamlConfig ReadConfig(const std::string& path);

// The level named by logger.level in any case ("INFO" is info); debug for any other text.
log::LogLevel GetLogLevel(const YamlConfig& config);

}  // namespace nimbrel::config
