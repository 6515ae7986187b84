// Durations as text, shared by the connection parameters and the SQL echo.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::store {

// Durations as text, in the form "1h2m3.5s", "1.234567ms", "850µs": the form of the timeout
// connection parameters and of the execution time in the SQL echo line.

// Parses a signed sequence of decimal numbers with units (ns, us, µs, ms, s, m, h), e.g.
// "1m30s", "2.5s", "-1.5h"; a bare "0" is zero. Empty on a malformed or overflowing text.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The shortest exact text of d: "0s", "850ns", "1.5µs", "1.234567ms", "2m3.5s", "1h0m0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace nimbrel::store
