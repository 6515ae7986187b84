// Text helpers shared by the connection parameters, the error messages and the SQL echo.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::dborm {

// Durations as text, in the form "1h2m3.5s", "1.234567ms", "850µs": the form of the timeout
// connection parameters and of the execution time in the SQL echo line.

// Parses a signed sequence of decimal numbers with units (ns, us, µs, ms, s, m, h), e.g.
// "1m30s", "2.5s", "-1.5h"; a bare "0" is zero. Empty on a malformed or overflowing text.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The shortest exact text of d: "0s", "850ns", "1.5µs", "1.234567ms", "2m3.5s", "1h0m0s".
std::string formatDuration(std::chrono::nanoseconds d);

// Texts from configuration or from the network, made safe to show inside one line.

// Appends text with each backslash doubled and each control byte (below 0x20, and 0x7F) written
// as \n, \r, \t or \xNN, so that it can never break or forge a line; other bytes are copied.
void appendLineSafe(std::string& out, std::string_view text);

// text in double quotes for an error message, e.g. "utf8mb4_x\n" gives "\"utf8mb4_x\\n\"";
// double quotes inside are written as \".
std::string quoted(std::string_view text);

}  // namespace nimbrel::dborm
