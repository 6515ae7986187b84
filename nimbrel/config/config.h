// The service's configuration: one YAML file with the sections logger, gtp, database, store,
// dissector, intake and metrics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/global/error.h"
#include "lib/log/log_level.h"

namespace nimbrel::config {

inline constexpr std::string_view kDefaultConnParam =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

// Inserts running at once in row mode; measured on one MariaDB server (docs/performance.md).
inline constexpr std::int64_t kDefaultStoreConnections = 64;
// Connections kept in batch mode: measured with the high-rate benchmark (docs/performance.md);
// each holds up to two batches that a kill would lose.
inline constexpr std::int64_t kDefaultBatchConnections = 4;
// Seconds a dissector run may take; a normal run takes well under one.
inline constexpr std::int64_t kDefaultDissectorTimeout = 30;
// Seconds a capture file stays in /tmp after its last dissector run: an hour to open the file of
// a message seen in the debug log.
inline constexpr std::int64_t kDefaultCaptureFileKeep = 3600;

struct LoggerConfig {
  std::string File;
  std::string Level;
  std::int64_t Duration = 0;
  std::int64_t Count = 0;
};

struct GtpConfig {
  std::string Addr;
  bool ReusePort = false;  // share the address with other instances (SO_REUSEPORT)
};

struct DbConfig {
  std::string Type = "mysql";
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port;
  std::string Name;
  std::string ConnParam{kDefaultConnParam};
};

// How records are stored: "row" (a connection per insert) or "batch" (batches over kept
// connections, with a spool folder for what the database cannot take). The batch keys are read
// only in batch mode.
struct StoreConfig {
  std::string Mode = "row";
  std::int64_t Connections = 0;  // 1 to 1024; 0 (not given): the mode's default
  std::int64_t BatchRows = 1000;
  std::int64_t BatchMillis = 20;
  std::string Spool;
  std::int64_t SpoolBytes = 1073741824;
};

// How NGAP and PFCP messages reach the dissector: "spawn" runs tshark on a capture file per
// message; "resident" feeds long-lived dissector processes. Any other text means spawn.
struct DissectorConfig {
  std::string Mode = "spawn";
  std::int64_t Timeout = kDefaultDissectorTimeout;  // seconds a run may take, at least 1
  // Seconds a capture file stays after its last run, 0 to a week; 0: removed when the run ends.
  std::int64_t KeepSeconds = kDefaultCaptureFileKeep;
};

// How datagrams are received and handed to their handlers.
struct IntakeConfig {
  std::int64_t Workers = 0;        // 0: a thread per datagram; N: a fixed pool of N threads
  std::int64_t Queue = 65536;      // pool only: datagrams waiting for a worker
  std::int64_t ReceiveBuffer = 0;  // the socket's receive buffer in bytes; 0 keeps the system's
};

// How HTTP/2 header blocks are decoded: each with a fresh HPACK table (the default), or on one
// table per connection and direction, carried from message to message.
struct Http2Config {
  bool ConnectionTables = false;
  std::int64_t MaxConnections = 1024;        // connections whose tables are kept, at least 1
  std::int64_t ConnectionIdleSeconds = 600;  // a table unused this long is forgotten, at least 1
};

// What the service shows of itself: the metrics endpoint and the stats line, both off by default.
struct MetricsConfig {
  std::string Addr;           // host:port of /metrics and /health; empty: no endpoint
  std::int64_t LogEvery = 0;  // seconds between stats lines; 0: none
};

// The store's command nimbrel-admin: the account it works as, and the accounts it creates
// besides the service's own (database.user). Passwords come from files that only their owner
// reads, never from the command line.
struct AdminConfig {
  std::string User;               // may create tables, partitions and accounts
  std::string PasswordFile;       // its password: the file's first line
  std::string AccountHost = "%";  // host part of the accounts it creates
  std::string ReadUser;           // the trace browser's account, SELECT only; empty: none
  std::string ReadPasswordFile;
};

// How long trace_data keeps its rows, in whole days of the server's date.
struct RetentionConfig {
  std::int64_t Days = 30;      // days kept before today; older partitions are dropped
  std::int64_t AheadDays = 3;  // days after today whose partitions are made ahead of time
};

// Keys in the file: logger.{file,level,duration,count}, gtp.{addr,reusePort},
// database.{type,user,password,host,port,name,connParam,backup},
// store.{mode,connections,batchRows,batchMillis,spool,spoolBytes},
// dissector.{mode,timeout,keepSeconds}, intake.{workers,queue,receiveBuffer},
// http2.{connectionTables,maxConnections,connectionIdleSeconds}, metrics.{addr,logEvery},
// admin.{user,passwordFile,accountHost,readUser,readPasswordFile}, retention.{days,aheadDays}.
struct YamlConfig {
  LoggerConfig Logger;
  GtpConfig Gtp;
  DbConfig Database;
  StoreConfig Store;
  DissectorConfig Dissector;
  IntakeConfig Intake;
  Http2Config Http2;
  MetricsConfig Metrics;
  AdminConfig Admin;
  RetentionConfig Retention;
};

struct DecodeResult {
  YamlConfig config{};
  MaybeError error;  // the YAML error text, naming the line
};

// Decodes a configuration text over the defaults. Keys match exactly (case included); unknown
// keys are ignored; a key without a value or with null keeps its default, a whole section too;
// the text must be valid YAML 1.2 throughout, and a key repeated in any mapping is an error. A text
// key takes any scalar as written, an integer key only an unquoted YAML number (a fraction is cut
// toward zero); an integer key with a range (a count or time limit, the intake keys) rejects a
// number outside it. A switch takes only an unquoted true or false (also True, TRUE, False, FALSE).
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

// store.connections as given, else the mode's default.
std::int64_t StoreConnections(const StoreConfig& store);

// Refuses a store.mode other than row or batch and, in batch mode, a missing spool folder. The
// error names the key.
[[nodiscard]] MaybeError CheckStoreConfig(const StoreConfig& store);

// The level named by logger.level in any case ("INFO" is info); debug for any other text.
log::LogLevel GetLogLevel(const YamlConfig& config);

}  // namespace nimbrel::config
