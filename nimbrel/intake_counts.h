// What the intake has done since start, readable from any thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>

namespace nimbrel {

// Received and handled are kept by both intakes, the drops by the worker pool only. Each count is
// only ever raised, with relaxed atomic additions: a reader sees each one exactly, but two
// counts read one after the other need not be from the same moment.
struct IntakeCounts {
  std::atomic<std::uint64_t> received{0};      // datagrams taken from the socket
  std::atomic<std::uint64_t> handled{0};       // datagrams whose handler has returned
  std::atomic<std::uint64_t> queueDropped{0};  // received, then dropped: the queue was full
  std::atomic<std::uint64_t> socketDropped{
      0};  // dropped by the system: the receive buffer was full
};

}  // namespace nimbrel
