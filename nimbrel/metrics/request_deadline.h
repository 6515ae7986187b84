// A deadline for each request on the metrics endpoint's connections: a client that trickles its
// request (a header line every few seconds keeps an idle time-out from ever firing) is cut off
// once the request has taken longer than the limit, so that it cannot hold a connection slot.
#pragma once

#include <chrono>
#include <map>
#include <thread>

#include "lib/global/mutex.h"

namespace nimbrel::metrics {

class RequestDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the thread that cuts connections whose request has taken longer than limit.
  explicit RequestDeadlines(Clock::duration limit);
  ~RequestDeadlines();  // stops the thread
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;

  // A connection, known by key, on socket fd, begins; its request's time runs from now (the
  // endpoint answers one request per connection).
  void opened(const void* key, int fd);
  // It is being closed: forgotten before its socket is, so that no other socket is ever cut.
  void closed(const void* key);

 private:
  struct Connection {
    int fd;
    Clock::time_point since;
  };
  void watch();

  const Clock::duration limit_;
  Mutex mutex_;
  CondVar stop_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::map<const void*, Connection> connections_ GUARDED_BY(mutex_);
  std::thread watcher_;
};

}  // namespace nimbrel::metrics
