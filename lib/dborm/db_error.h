// Failures reported by the client library, as error texts and with whether a retry is safe.
#pragma once

#include <mysql.h>

#include "lib/global/error.h"

namespace nimbrel::dborm {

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

}  // namespace nimbrel::dborm
