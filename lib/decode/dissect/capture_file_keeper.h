// The capture files the dissector runs read under /tmp: which names are in use, and when a file
// that no run needs any more is removed, so that /tmp does not fill with one file per message.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lib/global/mutex.h"
#include "lib/global/thread_annotations.h"

namespace nimbrel::decode {

// How long a capture file stays after its last run by default: long enough to open the file of
// a message seen in the debug log, short enough that a busy hour's files are all /tmp holds.
inline constexpr std::chrono::seconds kDefaultCaptureFileKeep{3600};

class CaptureFileKeeper {
 public:
  using Clock = std::chrono::steady_clock;

  // Capture file names depend on protocol and timestamp only, so two messages alike share one.
  // A Use holds the name from the write until the run has ended: a second message with the name
  // waits, so each run reads the file its own message wrote, and the file is never removed while
  // it is written or read. Ending a use removes the files whose last use ended longer ago than
  // the keep time, this one included when that time is 0.
  class Use {
   public:
    Use(CaptureFileKeeper& files, std::string path);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    const std::string& path() const { return path_; }

   private:
    CaptureFileKeeper& files_;
    const std::string path_;
  };

  explicit CaptureFileKeeper(std::chrono::seconds keep = kDefaultCaptureFileKeep) : keep_(keep) {}

  void setKeep(std::chrono::seconds keep);
  // Files written and not yet removed.
  std::size_t kept() const;

 private:
  struct Ended {
    Clock::time_point at;
    std::string path;
  };

  void acquire(const std::string& path);
  void release(const std::string& path);

  mutable Mutex mutex_;
  CondVar released_;
  std::chrono::seconds keep_ GUARDED_BY(mutex_);
  std::unordered_set<std::string> held_ GUARDED_BY(mutex_);
  // When each kept file's last use ended, and the ends in the order they came; an end that a
  // later use of the same file has superseded is skipped when it comes up.
  std::unordered_map<std::string, Clock::time_point> lastEnded_ GUARDED_BY(mutex_);
  std::deque<Ended> ends_ GUARDED_BY(mutex_);
};

}  // namespace nimbrel::decode
