// The capture files under /tmp: one user per name at a time, and removal once unused long enough.
#include "lib/decode/dissect/capture_file_keeper.h"

#include <unistd.h>

#include <utility>
#include <vector>

namespace nimbrel::decode {

CaptureFileKeeper::Use::Use(CaptureFileKeeper& files, std::string path)
    : files_(files), path_(std::move(path)) {
  files_.acquire(path_);
}

CaptureFileKeeper::Use::~Use() { files_.release(path_); }

void CaptureFileKeeper::setKeep(std::chrono::seconds keep) {
  MutexLock lock(mutex_);
  keep_ = keep;
}

std::size_t CaptureFileKeeper::kept() const {
  MutexLock lock(mutex_);
  return lastEnded_.size();
}

void CaptureFileKeeper::acquire(const std::string& path) {
  MutexLock lock(mutex_);
  released_.wait(lock, [&]() REQUIRES(mutex_) { return !held_.contains(path); });
  held_.insert(path);
}

void CaptureFileKeeper::release(const std::string& path) {
  std::vector<std::string> expired;
  {
    MutexLock lock(mutex_);
    held_.erase(path);
    const Clock::time_point now = Clock::now();
    lastEnded_[path] = now;
    ends_.push_back({now, path});
    const Clock::time_point cutoff = now - keep_;
    while (!ends_.empty() && ends_.front().at <= cutoff) {
      Ended end = std::move(ends_.front());
      ends_.pop_front();
      const auto last = lastEnded_.find(end.path);
      // Used again since, or in use right now: its later end decides.
      if (last == lastEnded_.end() || last->second != end.at || held_.contains(end.path)) continue;
      lastEnded_.erase(last);
      // Held while it is removed, so that no new use writes it in the meantime.
      held_.insert(end.path);
      expired.push_back(std::move(end.path));
    }
  }
  // Removed outside the lock: other names go on meanwhile. A file someone else removed is gone
  // all the same.
  for (const std::string& file : expired) unlink(file.c_str());
  if (!expired.empty()) {
    MutexLock lock(mutex_);
    for (const std::string& file : expired) held_.erase(file);
  }
  // Only messages that collided on a name wait, so waking them all costs little.
  released_.notifyAll();
}

}  // namespace nimbrel::decode
