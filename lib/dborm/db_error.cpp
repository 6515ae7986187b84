// Error texts and the retry rule.
#include "lib/dborm/db_error.h"

#include <errmsg.h>
#include <fmt/format.h>

#include <cstring>

namespace nimbrel::dborm {
namespace {

// "Server has gone away" is set when writing a command fails, that is before the server got it;
// "lost connection" is set when reading fails, so after a command it may have been executed.
bool retrySafe(unsigned number, Stage stage) {
  if (number == CR_SERVER_GONE_ERROR) return true;
  const bool lost = number == CR_SERVER_LOST || number == CR_SERVER_LOST_EXTENDED;
  return lost && stage == Stage::kBeforeInsert;
}

bool clientError(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) ||
         (number >= CER_MIN_ERROR && number <= CR_MARIADB_LAST_ERROR);
}

}  // namespace

Error errorText(unsigned number, const char* sqlstate, const char* message) {
  if (clientError(number)) return Error(message);
  if (sqlstate == nullptr || *sqlstate == '\0') {
    return Error(fmt::format("Error {}: {}", number, message));
  }
  return Error(fmt::format("Error {} ({}): {}", number, sqlstate, message));
}

DbFailure connectionFailure(MYSQL* conn, Stage stage) {
  const unsigned number = mysql_errno(conn);
  return {errorText(number, mysql_sqlstate(conn), mysql_error(conn)), retrySafe(number, stage)};
}

DbFailure statementFailure(MYSQL_STMT* stmt, Stage stage) {
  const unsigned number = mysql_stmt_errno(stmt);
  return {errorText(number, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)),
          retrySafe(number, stage)};
}

}  // namespace nimbrel::dborm
