// The connection plan: everything a new connection needs, worked out once at start-up from the
// settings, so that each insert only reads it. Built from the connection parameters (the text
// after "?" in the connection string, e.g.
// "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True") and the
// character sets and collations the client library knows.
#pragma once

#include <mysql.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/global/checked.h"

namespace nimbrel::store {

struct ConnParams {
  std::vector<std::string> charsets;  // tried in order by "SET NAMES"; empty: none sent
  std::string collation;              // empty when not given
  bool collationGiven = false;
  bool interpolateParams = false;  // values as literals in one text query
  unsigned connectTimeout = 0;     // whole seconds, rounded up; 0: none
  unsigned readTimeout = 0;
  unsigned writeTimeout = 0;
  // Every other parameter, in the order given: a system variable set on each new connection.
  std::vector<std::pair<std::string, std::string>> systemVariables;

  bool operator==(const ConnParams&) const = default;
};

// Parses name=value pairs separated by "&". Values may be percent-encoded ("%27" for a single
// quote); names are taken as written and are case-sensitive. An item without "=" is ignored.
// Fails on a boolean that is not 1/true/TRUE/True/0/false/FALSE/False, a malformed percent
// escape, a charset or system variable name that is not a plain identifier, and a malformed or
// negative duration.
Checked<ConnParams> parseConnParams(std::string_view text);

// Character sets and collations as the client library knows them, independent of any server.
struct CollationInfo {
  std::string charset;    // its character set, e.g. "utf8mb4"
  bool isCharsetDefault;  // the collation a connection in that character set gets by default
};

// Looks the collation up in the client library's list. Empty when the library does not know it.
std::optional<CollationInfo> findCollation(std::string_view name);

// The client library's description of a character set, used to escape texts; null if unknown.
const MARIADB_CHARSET_INFO* findCharset(const std::string& name);

// True for the multi-byte character sets in which a backslash or quote byte can be the second
// byte of a character (big5, cp932, gb18030, gbk, sjis): escaping texts on the client side is
// not safe with them.
bool unsafeForClientEscaping(std::string_view charset);

// TCP keepalive on every connection, the usual MySQL client default (Go's driver among them): a
// probe after 15 s of silence.
inline constexpr unsigned kKeepAliveIdleSeconds = 15;

struct SessionCharset {
  std::string statement;                           // "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci"
  const MARIADB_CHARSET_INFO* escaping = nullptr;  // for escaping once accepted; null if unknown
};

struct ConnectPlan {
  std::string host;  // never empty; an empty setting means this machine, 127.0.0.1
  unsigned port = 3306;
  std::string user, password, database;
  std::string handshakeCharset;          // announced in the handshake
  std::vector<SessionCharset> charsets;  // tried in order after authentication; may be empty
  std::string setVariables;              // "SET a = 1, b = 2", or empty
  unsigned connectTimeout = 0, readTimeout = 0, writeTimeout = 0;  // seconds; 0: none
  unsigned keepAliveIdle = kKeepAliveIdleSeconds;                  // seconds; 0: off
  bool interpolateParams = false;
  MaybeError refusal;  // a setting that fails every connection (unknown collation, bad port)
};

// Fails only on what must stop start-up: interpolateParams with a collation whose character set
// is not safe for escaping on the client side. Settings that can only fail a connection end up
// in refusal instead.
Checked<ConnectPlan> makeConnectPlan(const std::string& user, const std::string& password,
                                     const std::string& host, const std::string& port,
                                     const std::string& name, const ConnParams& params);

}  // namespace nimbrel::store
