// Log line layout: prefix, "YYYY/MM/DD ", "hh:mm:ss.uuuuuu ", "file.cpp:123: ", message.
#include "lib/log/line_writer.h"

#include <fmt/format.h>
#include <time.h>

#include <cstring>

#include "lib/log/lost_lines.h"

namespace nimbrel::log {
namespace {

// Breaking a time into local calendar fields is the costly part of a header, so each thread
// keeps the text of the last second it formatted.
struct SecondText {
  // Starts at -1, so the first call with a present-day time finds a mismatch and fills both texts.
  time_t second = -1;
  bool utc = false;
  char date[12] = {};  // "YYYY/MM/DD "
  char time[10] = {};  // "hh:mm:ss."
};

const SecondText& textForSecond(time_t second, bool utc) {
  // The returned reference points into this thread's cache, so its text holds only until the same
  // thread calls again.
  thread_local SecondText cached;
  // The utc choice is part of the key because writers with different flags can share one thread's
  // cache.
  if (cached.second != second || cached.utc != utc) {
    struct tm parts {};
    if (utc) {
      gmtime_r(&second, &parts);
    } else {
      localtime_r(&second, &parts);
    }
    // format_to_n stops at the array size and adds no terminator. tm_year counts from 1900 and
    // tm_mon from 0, so 124 and 2 give "2024/03".
    fmt::format_to_n(cached.date, sizeof cached.date, "{:04d}/{:02d}/{:02d} ", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday);
    fmt::format_to_n(cached.time, sizeof cached.time, "{:02d}:{:02d}:{:02d}.", parts.tm_hour,
                     parts.tm_min, parts.tm_sec);
    cached.second = second;
    cached.utc = utc;
  }
  return cached;
}

void append(fmt::memory_buffer& line, std::string_view text) {
  line.append(text.data(), text.data() + text.size());
}

std::string_view baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string_view(slash + 1) : std::string_view(path);
}

}  // namespace

void LineWriter::AppendHeader(fmt::memory_buffer& line, const std::source_location& where) const {
  append(line, prefix_);
  if (flags_ & (kFlagDate | kFlagTime | kFlagMicroseconds)) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const SecondText& text = textForSecond(now.tv_sec, flags_ & kFlagUtc);
    // The last byte of the array is the terminating zero, which must not reach the line.
    if (flags_ & kFlagDate) append(line, {text.date, sizeof text.date - 1});
    if (flags_ & (kFlagTime | kFlagMicroseconds)) {
      if (flags_ & kFlagMicroseconds) {
        append(line, {text.time, sizeof text.time - 1});
        // The cache ends at the whole second, so the fraction is formatted for each line: 1234567
        // ns becomes 1234 and prints as "001234 ".
        fmt::format_to(fmt::appender(line), "{:06d} ", now.tv_nsec / 1000);
      } else {
        // Ten bytes less two leave the eight of "hh:mm:ss", dropping the dot as well as the
        // terminator.
        append(line, {text.time, sizeof text.time - 2});
        line.push_back(' ');
      }
    }
  }
  if (flags_ & (kFlagShortFile | kFlagLongFile)) {
    const char* file = where.file_name();
    unsigned line_number = where.line();
    if (file == nullptr || *file == '\0') {
      file = "???";
      line_number = 0;
    }
    // The short form wins when both file flags are set.
    append(line, (flags_ & kFlagShortFile) ? baseName(file) : std::string_view(file));
    fmt::format_to(fmt::appender(line), ":{}: ", line_number);
  }
}

void LineWriter::Output(const std::source_location& where, std::string_view message) {
  // A typical line fits the buffer's inline storage, so building it allocates nothing.
  fmt::memory_buffer line;
  // The line is built before the lock, so threads wait for each other only during the write; lines
  // may therefore land slightly out of time order.
  AppendHeader(line, where);
  append(line, message);
  // The empty test must come first, since back() on an empty view is undefined.
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  MutexLock lock(mutex_);
  if (out_->Write(std::string_view(line.data(), line.size())).error) LostLines().add();
}

}  // namespace nimbrel::log
