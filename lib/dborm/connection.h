// One connection to the server for one insert: opened with the plan's settings and closed
// (with the quit command) when the object goes.
#pragma once

#include <mysql.h>

#include <optional>

#include "lib/dborm/connect_plan.h"
#include "lib/dborm/db_error.h"

namespace nimbrel::dborm {

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // TCP connect (also for the host localhost), handshake and authentication, then the
  // character set statement and the system variable statement of the plan.
  [[nodiscard]] std::optional<DbFailure> open(const ConnectPlan& plan);

  MYSQL* handle() const { return conn_; }

 private:
  [[nodiscard]] std::optional<DbFailure> setCharset(const ConnectPlan& plan);

  MYSQL* conn_ = nullptr;
};

}  // namespace nimbrel::dborm
