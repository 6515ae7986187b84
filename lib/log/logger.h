// The leveled logger and the process-wide logging operations every part of the service uses.
//
//   log::Debug("combined out:", output);            // print-style: values joined by blanks, "\n"
//   log::Debugf("dat len {} {}", length, byte);     // format-style: fmt format, nothing added
//
// The level test comes before any formatting, and the source position in the line is the
// caller's. Logging never throws into its caller and never reports a failure.
#pragma once

#include <fmt/format.h>

#include <array>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/log/line_writer.h"
#include "lib/log/log_level.h"
#include "lib/log/writer.h"

namespace nimbrel::log {

class DovrLogger {
 public:
  DovrLogger(std::shared_ptr<Writer> out, std::string_view prefix, int flags, LogLevel level);

  bool Enabled(LogLevel level) const { return level_ <= level; }
  // Writes one finished message through the line writer of its level.
  void Output(LogLevel level, const std::source_location& where, std::string_view message);

  LogLevel Level() const { return level_; }
  std::string_view LevelString() const { return LevelName(level_); }
  // Declared for completeness; the level is fixed at set-up, so this does nothing.
  void SetLevel(LogLevel) {}

 private:
  // TRACE, DEBUG, INFO, WARN, ERROR, FATAL.
  std::array<std::unique_ptr<LineWriter>, 6> writers_;
  const LogLevel level_;
};

std::unique_ptr<DovrLogger> NewDovrLogger3(std::shared_ptr<Writer> out, std::string_view prefix,
                                           int flags, LogLevel level);

// Makes logger the process-wide logger. Start-up does this once (through InitLogger); tests
// may do it again while no other thread logs. Replaced loggers are kept alive, so a line in
// flight never meets a destroyed logger.
void InstallLogger(std::unique_ptr<DovrLogger> logger);
DovrLogger* ProcessLogger();

LogLevel GetLevel();
std::string_view GetLevelString();

namespace detail {

// Print-style message: each value's plain text, single blanks between, a line feed at the end.
template <typename... Args>
std::string printMessage(const Args&... args) {
  fmt::memory_buffer out;
  bool first = true;
  auto append = [&](const auto& value) {
    if (!first) out.push_back(' ');
    fmt::format_to(std::back_inserter(out), "{}", value);
    first = false;
  };
  (append(args), ...);
  out.push_back('\n');
  return fmt::to_string(out);
}

template <typename... Args>
void print(LogLevel level, const std::source_location& where, const Args&... args) {
  DovrLogger* logger = ProcessLogger();
  if (logger == nullptr || !logger->Enabled(level)) return;
  try {
    logger->Output(level, where, printMessage(args...));
  } catch (...) {
    // A line that cannot be built is lost; the caller is never disturbed.
  }
}

// A format string together with the position of the call it was written in.
template <typename... Args>
struct FormatAt {
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatAt(const S& text, std::source_location at = std::source_location::current())
      : format(text), where(at) {}
  fmt::format_string<Args...> format;
  std::source_location where;
};

template <typename... Args>
void printf(LogLevel level, const FormatAt<Args...>& f, Args&&... args) {
  DovrLogger* logger = ProcessLogger();
  if (logger == nullptr || !logger->Enabled(level)) return;
  try {
    logger->Output(level, f.where, fmt::format(f.format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

}  // namespace detail

// Print-style operations. They are class templates so that a defaulted source_location can
// follow the variadic values; writing log::Debug(a, b) logs at once.
#define NIMBREL_PRINT_OPERATION(Name, Level)                                                  \
  template <typename... Args>                                                                 \
  struct Name {                                                                               \
    explicit Name(const Args&... args,                                                        \
                  std::source_location where = std::source_location::current()) {             \
      detail::print(Level, where, args...);                                                   \
    }                                                                                         \
  };                                                                                          \
  template <typename... Args>                                                                 \
  Name(const Args&...)->Name<Args...>;                                                        \
  template <typename... Args>                                                                 \
  void Name##f(detail::FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {      \
    detail::printf<Args...>(Level, format, std::forward<Args>(args)...);                      \
  }

NIMBREL_PRINT_OPERATION(Trace, kTrace)
NIMBREL_PRINT_OPERATION(Debug, kDebug)
NIMBREL_PRINT_OPERATION(Info, kInfo)
NIMBREL_PRINT_OPERATION(Warn, kWarn)
NIMBREL_PRINT_OPERATION(Error, kError)
NIMBREL_PRINT_OPERATION(Fatal, kFatal)
#undef NIMBREL_PRINT_OPERATION

}  // namespace nimbrel::log
