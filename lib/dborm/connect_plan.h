// Everything a new connection needs, worked out once at start-up from the settings, so that
// each insert only reads it.
#pragma once

#include <mysql.h>

#include <string>
#include <vector>

#include "lib/dborm/conn_params.h"
#include "lib/dborm/keep_alive.h"
#include "lib/global/error.h"

namespace nimbrel::dborm {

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
[[nodiscard]] MaybeError makeConnectPlan(const std::string& user, const std::string& password,
                                         const std::string& host, const std::string& port,
                                         const std::string& name, const ConnParams& params,
                                         ConnectPlan& out);

}  // namespace nimbrel::dborm
