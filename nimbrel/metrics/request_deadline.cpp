// Cutting a connection shuts its socket down and leaves closing it to the server, which then
// sees the end of the stream and lets the connection go.
#include "nimbrel/metrics/request_deadline.h"

#include <sys/socket.h>

namespace nimbrel::metrics {
namespace {

// How often the deadlines are looked at: a cut comes at most this long after its deadline.
constexpr std::chrono::milliseconds kWatchEvery{250};

}  // namespace

RequestDeadlines::RequestDeadlines(Clock::duration limit)
    : limit_(limit), watcher_([this] { watch(); }) {}

RequestDeadlines::~RequestDeadlines() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  stop_.notifyAll();
  watcher_.join();
}

void RequestDeadlines::opened(const void* key, int fd) {
  MutexLock lock(mutex_);
  connections_[key] = {fd, Clock::now()};
}

void RequestDeadlines::closed(const void* key) {
  MutexLock lock(mutex_);
  connections_.erase(key);
}

void RequestDeadlines::watch() {
  MutexLock lock(mutex_);
  while (!stop_.waitFor(lock, kWatchEvery, [this]() REQUIRES(mutex_) { return stopping_; })) {
    const Clock::time_point now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (now - it->second.since <= limit_) {
        ++it;
        continue;
      }
      // Under the lock, so the server cannot have closed the socket meanwhile (closed() waits).
      ::shutdown(it->second.fd, SHUT_RDWR);
      it = connections_.erase(it);
    }
  }
}

}  // namespace nimbrel::metrics
