// A line writer turns one message into one complete log line with its header and hands the
// line to the output writer in one write.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "lib/global/mutex.h"
#include "lib/log/writer.h"

namespace nimbrel::log {

// Header flags, as combined in the logger's flags value.
inline constexpr int kFlagDate = 1;
inline constexpr int kFlagTime = 2;
inline constexpr int kFlagMicroseconds = 4;
inline constexpr int kFlagLongFile = 8;
inline constexpr int kFlagShortFile = 16;
inline constexpr int kFlagUtc = 32;
// Date, time with microseconds and short source position: what the service uses.
inline constexpr int kServiceFlags = kFlagDate | kFlagMicroseconds | kFlagShortFile;

class LineWriter {
 public:
  LineWriter(std::string prefix, int flags, std::shared_ptr<Writer> out)
      : prefix_(std::move(prefix)), flags_(flags), owned_(std::move(out)), out_(owned_.get()) {}

  // Writes prefix, header and message, and a line feed unless the message ends with one.
  // The header time is taken before the lock; a failed write loses the line silently.
  void Output(const std::source_location& where, std::string_view message);

  // The header alone (prefix, date, time, position), for tests and benchmarks.
  void AppendHeader(fmt::memory_buffer& line, const std::source_location& where) const;

 private:
  const std::string prefix_;
  const int flags_;
  const std::shared_ptr<Writer> owned_;
  Mutex mutex_;
  Writer* const out_ PT_GUARDED_BY(mutex_);  // owned_: one line written at a time
};

}  // namespace nimbrel::log
