// One connection to the server for one insert, with TCP keepalive on its socket, and the error
// texts of the client library's failures.
#pragma once

#include <mysql.h>

#include <optional>

#include "lib/global/error.h"
#include "lib/store/connect_plan.h"

namespace nimbrel::store {

// Failures reported by the client library, as error texts and with whether a retry is safe.

struct DbFailure {
  Error error;
  bool retry;  // the connection broke before the insert was sent: a new connection may retry
};

// When the insert was or may have been sent: after that, a broken connection is not retried.
enum class Stage { kBeforeInsert, kInsertSend };

// A server error reads "Error 1062 (23000): Duplicate entry ..." ("Error %d: %s" without an
// SQL state); an error of the client library itself (connection refused, lost, ...) is the
// library's own text.
Error errorText(unsigned number, const char* sqlstate, const char* message);

DbFailure connectionFailure(MYSQL* conn, Stage stage);
DbFailure statementFailure(MYSQL_STMT* stmt, Stage stage);

// TCP keepalive on the client library's connections, so that a connection whose server side has
// vanished without a word ends with an error instead of waiting for ever.

// Makes every wait of conn on its socket turn TCP keepalive on first: probes after idleSeconds
// of silence and then every idleSeconds, with the system's count of unanswered probes. Waits
// without a time limit stay so: a server that is there but slow is waited for as before; one
// whose end of the connection is gone (a handshake dropped by a full accept queue, a host that
// went away) answers a probe with a reset, or none, and the wait fails. 0 leaves keepalive off.
// Call before mysql_real_connect, on the thread that connects. The idle time is process-wide:
// the last call sets it.
void enableKeepAlive(MYSQL* conn, unsigned idleSeconds);

// Opened with the plan's settings and closed (with the quit command) when the object goes.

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

}  // namespace nimbrel::store
