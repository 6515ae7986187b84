// The receiving thread copies each datagram out of its batch ring into a buffer of the
// datagram's own length, so that a full queue holds what arrived rather than 2048 bytes a
// datagram; a worker copies it back into a zero-filled 2048-byte buffer of its own before the
// handler sees it.
#include "nimbrel/intake/intake_pool.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/global/mutex.h"
#include "lib/global/os_error.h"
#include "lib/log/logger.h"
#include "nimbrel/intake/drop_report.h"
#include "nimbrel/intake/intake_stop.h"
#include "nimbrel/intake/socket_drops.h"
#include "nimbrel/intake/worker_thread.h"

namespace nimbrel {
namespace {

// Datagrams taken per system call; the ring they land in is 64 × 2048 bytes.
constexpr unsigned kBatchSize = 64;

// A receive waits at most this long, so that drops are still logged when the traffic stops.
constexpr std::chrono::seconds kReportPeriod = kDropReportPeriod;

// How long the start waits before trying again when the system refuses every worker.
constexpr std::chrono::milliseconds kStartRetryPause{100};

struct QueuedDatagram {
  std::unique_ptr<std::uint8_t[]> bytes;  // n bytes; none when n is 0
  std::size_t n = 0;
};

// A bounded queue with one producer, the receiving thread, and the workers as consumers.
class DatagramQueue {
 public:
  explicit DatagramQueue(std::size_t capacity) : slots_(capacity) {}

  // Free places. Only the producer adds, so for it at least this many stay free.
  std::size_t room() {
    MutexLock lock(mutex_);
    return slots_.size() - size_;
  }

  // Queues all of batch, which the producer has fitted into room().
  void push(std::span<QueuedDatagram> batch) {
    {
      MutexLock lock(mutex_);
      for (QueuedDatagram& datagram : batch) {
        slots_[(head_ + size_) % slots_.size()] = std::move(datagram);
        ++size_;
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) ready_.notifyOne();
  }

  // Waits for a datagram and takes it.
  QueuedDatagram pop() {
    MutexLock lock(mutex_);
    ready_.wait(lock, [this]() REQUIRES(mutex_) { return size_ > 0; });
    QueuedDatagram datagram = std::move(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return datagram;
  }

 private:
  Mutex mutex_;
  CondVar ready_;
  std::vector<QueuedDatagram> slots_ GUARDED_BY(mutex_);  // a ring: size_ datagrams from head_ on
  std::size_t head_ GUARDED_BY(mutex_) = 0;
  std::size_t size_ GUARDED_BY(mutex_) = 0;
};

struct Pool {
  DatagramQueue queue;
  const DatagramHandler& handler;
  IntakeCounts& counts;
};

void* poolWorker(void* argument) {
  Pool& pool = *static_cast<Pool*>(argument);
  const auto buffer = std::make_unique<ReceiveBuffer>();
  for (;;) {
    QueuedDatagram datagram = pool.queue.pop();
    pool.counts.taken.add();
    std::copy_n(datagram.bytes.get(), datagram.n, buffer->begin());
    std::fill(buffer->begin() + static_cast<std::ptrdiff_t>(datagram.n), buffer->end(), 0);
    datagram.bytes.reset();
    try {
      pool.handler(ReceiveView(*buffer), datagram.n);
    } catch (const std::exception& e) {
      // A handler must not throw; if one does, that datagram is lost but the service goes on.
      log::Error("datagram handler failed:", e.what());
    }
    pool.counts.handled.fetch_add(1, std::memory_order_relaxed);
  }
}

// Starts the workers; when the system refuses one, goes on with those it allowed, and waits
// until it allows at least one.
std::size_t startWorkers(Pool& pool, std::size_t workers) {
  std::size_t started = 0;
  bool refused = false;  // said once
  while (started < workers) {
    const int rc = startWorkerThread(poolWorker, &pool);
    if (rc == 0) {
      ++started;
      continue;
    }
    if (!refused) log::Error("failed to start a datagram worker:", errnoText(rc));
    refused = true;
    if (started > 0) break;
    std::this_thread::sleep_for(kStartRetryPause);
  }
  return started;
}

// Up to kBatchSize datagrams per system call into a ring of receive buffers, each with room for
// the system's count of the datagrams it dropped for the socket.
class BatchReceiver {
 public:
  explicit BatchReceiver(int socket) : socket_(socket) {
    for (unsigned i = 0; i < kBatchSize; ++i) {
      vectors_[i] = iovec{ring_[i].data(), ring_[i].size()};
    }
  }

  // Waits up to the socket's receive time-out for a datagram, then takes what else is already
  // there. The number received, or -1 with errno set (EAGAIN after the time-out).
  int receive() {
    for (unsigned i = 0; i < kBatchSize; ++i) {
      messages_[i] = mmsghdr{};
      messages_[i].msg_hdr.msg_iov = &vectors_[i];
      messages_[i].msg_hdr.msg_iovlen = 1;
      messages_[i].msg_hdr.msg_control = controls_[i].bytes;
      messages_[i].msg_hdr.msg_controllen = sizeof controls_[i].bytes;
    }
    return ::recvmmsg(socket_, messages_.data(), kBatchSize, MSG_WAITFORONE, nullptr);
  }

  // Datagram i of the last receive, cut to 2048 bytes.
  std::span<const std::uint8_t> datagram(int i) const {
    return {ring_[i].data(), messages_[i].msg_len};
  }

  // The system's running count of datagrams dropped for the socket, as of when datagram i was
  // queued; it comes only once there has been a drop.
  std::optional<std::uint32_t> systemDropTotal(int i) {
    return nimbrel::systemDropTotal(messages_[i].msg_hdr);
  }

 private:
  int socket_;
  std::array<ReceiveBuffer, kBatchSize> ring_;
  std::array<iovec, kBatchSize> vectors_;
  std::array<DropCountControl, kBatchSize> controls_;
  std::array<mmsghdr, kBatchSize> messages_;
};

void setSocketOptions(int socket) {
  if (const int code = countSystemDrops(socket); code != 0) {
    log::Error("failed to count the system's udp drops:", errnoText(code));
  }
  const timeval wait{.tv_sec = kReportPeriod.count(), .tv_usec = 0};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    log::Error("failed to set the udp receive time-out:", errnoText(errno));
  }
}

}  // namespace

void runIntakePool(int socket, const DatagramHandler& handler, const IntakeOptions& options,
                   IntakeCounts& counts) {
  setSocketOptions(socket);
  counts.pooled.store(true, std::memory_order_relaxed);
  Pool pool{DatagramQueue(options.queue), handler, counts};
  const std::size_t workers = startWorkers(pool, options.workers);
  log::Infof("intake: {} workers, a queue of {} datagrams", workers, options.queue);
  if (options.receiving) options.receiving();

  const auto receiver = std::make_unique<BatchReceiver>(socket);
  DropReport report(counts);
  std::uint32_t systemDropTotal = 0;
  std::vector<QueuedDatagram> batch;
  batch.reserve(kBatchSize);
  intake_stop::enter();
  for (;;) {
    if (intake_stop::requested()) {
      intake_stop::leave();
      intake_stop::park();
    }
    const int got = receiver->receive();
    if (got < 0) {
      const int code = errno;
      if (code != EAGAIN && code != EWOULDBLOCK && code != EINTR) {
        counts.receiveFailed.add();
        log::Error("failed read udp msg, error: " + errnoText(code));
      }
      report.logIfDue();
      continue;
    }
    // After a stop, empty receives are the shut-down socket's, not datagrams.
    const bool stopping = intake_stop::requested();
    const std::size_t room = pool.queue.room();
    std::size_t taken = 0;
    batch.clear();
    for (int i = 0; i < got; ++i) {
      if (const std::optional<std::uint32_t> total = receiver->systemDropTotal(i)) {
        // A 32-bit running count: the difference is right across its wrap.
        counts.socketDropped.fetch_add(static_cast<std::uint32_t>(*total - systemDropTotal),
                                       std::memory_order_relaxed);
        systemDropTotal = *total;
      }
      const std::span<const std::uint8_t> bytes = receiver->datagram(i);
      if (stopping && bytes.empty()) continue;
      ++taken;
      if (batch.size() == room) continue;
      QueuedDatagram& queued = batch.emplace_back();
      queued.n = bytes.size();
      if (!bytes.empty()) {
        queued.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), queued.bytes.get());
      }
    }
    counts.received.fetch_add(taken, std::memory_order_relaxed);
    if (taken > batch.size()) {
      counts.queueDropped.fetch_add(taken - batch.size(), std::memory_order_relaxed);
    }
    pool.queue.push(batch);
    report.logIfDue();
  }
}

}  // namespace nimbrel
