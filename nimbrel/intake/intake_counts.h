// What the intake has done since start, readable from any thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/global/counter.h"

namespace nimbrel {

// Each count is only ever raised: a reader sees each one exactly, but two counts read one after
// the other need not be from the same moment. The four atomics are kept in every build (the
// pool's drop line reports them); the Counters are the service's metrics.
struct IntakeCounts {
  std::atomic<std::uint64_t> received{0};      // datagrams taken from the socket
  std::atomic<std::uint64_t> handled{0};       // datagrams whose handler has returned
  std::atomic<std::uint64_t> queueDropped{0};  // pool: received, then dropped: the queue was full
  // Pool: dropped by the system, the receive buffer was full (without a pool: systemDrops()).
  std::atomic<std::uint64_t> socketDropped{0};
  Counter taken;          // datagrams a worker has begun to handle (a failed receive included)
  Counter receiveFailed;  // receives that failed
  std::atomic<bool> pooled{false};  // set when the worker pool starts
  std::atomic<int> socket{-1};      // the intake's socket, once bound

  // Workers handling a datagram just now.
  std::uint64_t busy() const;
  // Pool: datagrams waiting in the queue just now; 0 without a pool.
  std::uint64_t queued() const;
  // Datagrams the system dropped for the socket: with a pool, as the pool counted them (the
  // system reports drops with the next datagram it delivers); without one, the system's count
  // read from the socket now.
  std::uint64_t systemDrops() const;
};

}  // namespace nimbrel
