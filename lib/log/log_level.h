// Log levels: a message of level L is written when the logger's level is at most L.
#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrel::log {

using LogLevel = std::int32_t;

inline constexpr LogLevel kTrace = 0;
inline constexpr LogLevel kDebug = 1;
inline constexpr LogLevel kInfo = 2;
inline constexpr LogLevel kWarn = 3;
inline constexpr LogLevel kError = 4;
inline constexpr LogLevel kFatal = 5;
inline constexpr LogLevel kOff = 6;

// The name of a level as the logger set-up line shows it; "off" for kOff (nothing is written
// then) and "unknown" for a value outside the table.
std::string_view LevelName(LogLevel level);

}  // namespace nimbrel::log
