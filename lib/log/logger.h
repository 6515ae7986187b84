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

// The first value of a print-style call, with the position of the call. The position is taken
// where the value is converted, which is the caller's line. Being a plain function parameter
// (not a class template constructor), a call such as log::Error(err); can never be read as the
// declaration of a variable named err.
class FirstValue {
 public:
  template <typename T>
  FirstValue(const T& value, std::source_location at = std::source_location::current())
      : value_(&value), append_(&appendValue<T>), where_(at) {}

  void AppendTo(fmt::memory_buffer& out) const { append_(out, value_); }
  const std::source_location& where() const { return where_; }

 private:
  template <typename T>
  static void appendValue(fmt::memory_buffer& out, const void* value) {
    fmt::format_to(fmt::appender(out), "{}", *static_cast<const T*>(value));
  }

  const void* value_;
  void (*append_)(fmt::memory_buffer&, const void*);
  std::source_location where_;
};

// Print-style message: each value's plain text, single blanks between, a line feed at the end.
template <typename... Rest>
void print(LogLevel level, const FirstValue& first, const Rest&... rest) {
  DovrLogger* logger = ProcessLogger();
  if (logger == nullptr || !logger->Enabled(level)) return;
  try {
    fmt::memory_buffer out;
    first.AppendTo(out);
    ((out.push_back(' '), fmt::format_to(fmt::appender(out), "{}", rest)), ...);
    out.push_back('\n');
    logger->Output(level, first.where(), std::string_view(out.data(), out.size()));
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
    fmt::memory_buffer out;
    fmt::format_to(fmt::appender(out), f.format, std::forward<Args>(args)...);
    logger->Output(level, f.where, std::string_view(out.data(), out.size()));
  } catch (...) {
  }
}

}  // namespace detail

// The print-style operation Name(values...) and the format-style operation Namef(format, ...).
#define NIMBREL_LOG_OPERATIONS(Name, Level)                                              \
  template <typename... Rest>                                                            \
  void Name(detail::FirstValue first, const Rest&... rest) {                             \
    detail::print(Level, first, rest...);                                                \
  }                                                                                      \
  template <typename... Args>                                                            \
  void Name##f(detail::FormatAt<std::type_identity_t<Args>...> format, Args&&... args) { \
    detail::printf<Args...>(Level, format, std::forward<Args>(args)...);                 \
  }

// Fatal and Fatalf only log: ending the process is left to the caller.
NIMBREL_LOG_OPERATIONS(Trace, kTrace)
NIMBREL_LOG_OPERATIONS(Debug, kDebug)
NIMBREL_LOG_OPERATIONS(Info, kInfo)
NIMBREL_LOG_OPERATIONS(Warn, kWarn)
NIMBREL_LOG_OPERATIONS(Error, kError)
NIMBREL_LOG_OPERATIONS(Fatal, kFatal)
#undef NIMBREL_LOG_OPERATIONS

}  // namespace nimbrel::log
