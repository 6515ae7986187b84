// The SQL echo: at log level trace, one line on standard output per statement executed,
// failed ones included, e.g.
//   [dborm] [info]  2026/12/15 13:00:00.123456 [SQL] INSERT INTO ... VALUES (?,?) [7 [1 2]] - 1.5ms
// The line bypasses the service's logger and its log files.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "lib/store/trace_insert.h"

namespace nimbrel::store {

// The line for a statement that ended at now after took, with its line feed: the statement with
// its "?" placeholders, then the arguments in brackets separated by blanks (a byte string as the
// bracketed list of its bytes in decimal; control bytes and backslashes of texts escaped, so that
// the line stays one line), then the execution time.
std::string echoLine(std::string_view sql, std::span<const SqlArg> args,
                     std::chrono::nanoseconds took, std::chrono::system_clock::time_point now);

// Writes the line for a statement that has just ended, whole, in one write.
void echoStatement(std::string_view sql, std::span<const SqlArg> args,
                   std::chrono::nanoseconds took);

}  // namespace nimbrel::store
