// The high-rate intake: one receiving thread takes many datagrams per system call and hands them
// to a fixed pool of worker threads through a bounded queue.
#pragma once

#include "nimbrel/intake/intake.h"
#include "nimbrel/intake/intake_counts.h"

namespace nimbrel {

// Receives on socket for ever on the calling thread and runs handler for each datagram on one of
// options.workers threads, with the same zero-filled 2048-byte buffer and byte count a worker of
// its own would pass. A datagram that finds options.queue others waiting is dropped. Drops, of
// the queue and of the system (the socket's receive buffer was full; the system reports those
// with the next datagram it delivers), are counted in counts and logged as one error line at
// most once a second.
[[noreturn]] void runIntakePool(int socket, const DatagramHandler& handler,
                                const IntakeOptions& options, IntakeCounts& counts);

}  // namespace nimbrel
