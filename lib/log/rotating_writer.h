// The rotating log file writer: names the log file after the start of the current period, opens
// a new file when the period's name changes, points the log link at it and clears old files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/global/mutex.h"
#include "lib/global/thread_annotations.h"
#include "lib/log/name_pattern.h"
#include "lib/log/writer.h"

namespace nimbrel::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct RotatingWriterOptions {
  NamePattern pattern;
  // Length of a period; periods start at whole multiples of it counted from 1970 in UTC.
  std::chrono::nanoseconds period;
  // Where the log link goes; empty means no link.
  std::string linkPath;
  // Files matching the pattern whose modification time is this old are removed at a switch.
  std::chrono::nanoseconds maxAge = std::chrono::hours(24 * 7);
  Clock clock = [] { return std::chrono::system_clock::now(); };
};

class RotatingWriter final : public Writer {
 public:
  explicit RotatingWriter(RotatingWriterOptions options);
  ~RotatingWriter() override;
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Writes bytes in one piece to the file of the current period, switching files first when
  // the period's name differs from the open file's. When the file cannot be opened the bytes
  // are lost and the next write tries again.
  WriteResult Write(std::string_view bytes) override;

  // The file name for the period holding t.
  std::string NameFor(std::chrono::system_clock::time_point t) const;

 private:
  struct Period {
    std::int64_t start;  // nanoseconds since 1970 UTC
    std::int64_t end;
  };
  Period periodOf(std::int64_t nanos) const;
  std::string nameOf(const Period& period) const;

  // The slow path of Write: the name of a new period, and a switch when it differs.
  WriteResult writeInNewPeriod(std::int64_t now, std::string_view bytes) REQUIRES(mutex_);
  // Lock file, log link and removal of old files for the new file name.
  MaybeError runSwitch(const std::string& name, std::int64_t now) const;
  MaybeError removeOldFiles(std::int64_t now) const;
  std::string linkTarget(const std::string& name) const;

  const RotatingWriterOptions options_;
  const std::string removalGlob_;

  Mutex mutex_;
  std::string currentName_ GUARDED_BY(mutex_);
  int fd_ GUARDED_BY(mutex_) = -1;
  // The period the open file was chosen for; a write inside it needs no name.
  Period current_ GUARDED_BY(mutex_) = {0, 0};
};

}  // namespace nimbrel::log
