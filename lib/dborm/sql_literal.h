// Arguments written into the statement text as SQL literals.
#pragma once

#include <mysql.h>

#include <span>
#include <string>
#include <string_view>

#include "lib/dborm/sql_arg.h"

namespace nimbrel::dborm {

// Appends the literal of arg: an integer in decimal; a text in single quotes and a byte string
// as _binary'...', both escaped by the open connection conn, so by its character set and by the
// server's NO_BACKSLASH_ESCAPES mode (quotes doubled instead of backslash escapes).
void appendLiteral(std::string& out, MYSQL* conn, const SqlArg& arg);

// sql with each "?" replaced by the literal of the next argument, in order.
std::string interpolate(MYSQL* conn, std::string_view sql, std::span<const SqlArg> args);

}  // namespace nimbrel::dborm
