// The database client: checks the database settings at start-up and inserts trace records,
// each over a connection of its own.
#pragma once

#include <cstdint>
#include <string>

#include "lib/global/error.h"
#include "lib/store/insert_result.h"
#include "lib/wire/trace_data.h"

namespace nimbrel::store {

// Connection settings. The connection string "user:password@tcp(host:port)/name?params" is built
// for the debug log (password masked); the connection itself uses the seven settings as given,
// so any byte of a password or name is fine. Every insert connects over TCP to host:port (also
// for localhost); an empty host means 127.0.0.1 and an empty port 3306. A port that is not a
// number from 1 to 65535 fails every insert.
//
// Connection parameters ("a=b&c=d", values may be percent-encoded, names are case-sensitive):
//   charset            character sets, separated by ",", tried in order with
//                      "SET NAMES <charset> COLLATE <collation>" right after authentication
//                      ("SET NAMES <charset>" without a collation) until the server accepts one;
//                      when it accepts none the insert fails with the server's error.
//   collation          a collation the client library knows (one it does not know fails every
//                      insert with: unknown collation: "<name>"). Without a charset it is set by
//                      "SET NAMES" of its own character set unless it is that set's default.
//   interpolateParams  boolean (1/true/TRUE/True, 0/false/FALSE/False; default false): true
//                      sends each insert as one text query with the values written in as
//                      literals, escaped on the open connection; false prepares the statement on
//                      the server, executes it and closes it. True is refused at start-up with a
//                      collation of big5, cp932, gb18030, gbk or sjis.
//   parseTime          boolean; concerns only time values read back, and nothing is read.
//   timeout, readTimeout, writeTimeout
//                      durations such as "5s", "1m30s" or "500ms" for connecting, reading and
//                      writing; rounded up to whole seconds. No time-out when not given.
// Any other parameter is a system variable of the session, set on every new connection after
// the character set by one statement "SET a = 1, b = 'x'". Its name must be a plain identifier
// (letters, digits, "_"); its value is sent as written, as SQL, so quote texts:
// sql_mode='NO_BACKSLASH_ESCAPES'. Items without "=" are ignored.
//
// No idle connection is kept (each insert opens and closes its own) and connections have no age
// limit.

// How inserts reach the server.
struct StoreSettings {
  // At most this many inserts run at once, each over a connection of its own; further inserts
  // wait their turn in arrival order. At least 1. A thousand simultaneous logins make a server
  // thrash, so a few dozen store more rows per second than that.
  std::int64_t connections = 0;
};

// Checks the settings and creates the process-wide client. Opens no connection.
// Fails on an unknown or client-less driver name, on rejected connection parameters and on
// fewer than 1 connection.
[[nodiscard]] MaybeError InitDbClient(const std::string& dbType, const std::string& user,
                                      const std::string& password, const std::string& host,
                                      const std::string& port, const std::string& name,
                                      const std::string& connParam, const StoreSettings& store);

struct ConnectPlan;

// The connection settings of the client that InitDbClient made last, for the batch store; null
// before InitDbClient has succeeded.
const ConnectPlan* CurrentConnectPlan();

// Inserts record as one row of trace_data over a new connection, once one of the store's
// connections is free, and sets record.ID to the id the server assigned. Logs "Failed to insert
// table trace_data:" on failure. Safe to call from many threads at once after InitDbClient has
// succeeded.
InsertResult InsertTraceData(TraceData& record);

}  // namespace nimbrel::store
