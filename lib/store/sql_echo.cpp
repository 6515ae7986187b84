// Formatting and writing of the SQL echo line.
#include "lib/store/sql_echo.h"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/global/mutex.h"
#include "lib/log/byte_list.h"
#include "lib/log/line_safe.h"
#include "lib/store/text.h"

namespace nimbrel::store {
namespace {

void appendArg(std::string& out, const SqlArg& arg) {
  if (const auto* number = std::get_if<std::int64_t>(&arg)) {
    fmt::format_to(std::back_inserter(out), "{}", *number);
  } else if (const auto* text = std::get_if<std::string_view>(&arg)) {
    log::appendLineSafe(out, *text);
  } else {
    // Neither a number nor a text, so it must be a ByteString: std::get throws for any other
    // alternative.
    fmt::format_to(std::back_inserter(out), "{}", log::ByteList{std::get<ByteString>(arg).bytes});
  }
}

void appendLocalTime(std::string& out, std::chrono::system_clock::time_point now) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // The count is split into whole seconds for the calendar fields and a rest for the fraction:
  // 1'123'456 microseconds are second 1 and ".123456".
  const time_t seconds = static_cast<time_t>(micros / 1'000'000);
  struct tm local {};
  // Fills the caller's struct, not a shared static one, so threads can format at the same time.
  // Years count from 1900 and months from 0, hence the additions below.
  localtime_r(&seconds, &local);
  fmt::format_to(std::back_inserter(out), "{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06}",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec, micros % 1'000'000);
}

// Lines longer than a pipe's atomic write would otherwise interleave between threads.
Mutex& outputLock() {
  static Mutex lock;
  return lock;
}

}  // namespace

std::string echoLine(std::string_view sql, std::span<const SqlArg> args,
                     std::chrono::nanoseconds took, std::chrono::system_clock::time_point now) {
  std::string out = "[dborm] [info]  ";
  appendLocalTime(out, now);
  out += " [SQL] ";
  out += sql;
  out += " [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    appendArg(out, args[i]);
  }
  out += "] - ";
  out += formatDuration(took);
  out += '\n';
  return out;
}

void echoStatement(std::string_view sql, std::span<const SqlArg> args,
                   std::chrono::nanoseconds took) {
  // Formatted before the lock is taken, so a long line keeps other threads waiting only while it
  // is written.
  const std::string line = echoLine(sql, args, took, std::chrono::system_clock::now());
  MutexLock guard(outputLock());
  std::fflush(stdout);  // what the process printed before through stdio comes first
  std::size_t done = 0;
  // A write may take just part of the line: if 4096 of 5000 bytes go out, the next round sends the
  // 904 left. A signal before any byte was written repeats the same call.
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard output is gone; the echo is only a help
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace nimbrel::store
