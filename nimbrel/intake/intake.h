// The UDP intake: one socket and either up to 1024 datagram workers waiting on it, one datagram
// each, or a receiving thread feeding a fixed pool of workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "lib/wire/receive_buffer.h"
#include "nimbrel/intake/intake_counts.h"

namespace nimbrel {

// At most this many datagram workers exist at once; it is not configurable.
inline constexpr std::ptrdiff_t kDispatchSlots = 1024;

// Handles one received datagram: the whole zero-filled buffer and the byte count n.
using DatagramHandler = std::function<void(ReceiveView buffer, std::size_t n)>;

struct IntakeOptions {
  std::size_t workers = 0;        // 0: a worker thread per datagram; N: a pool of N threads
  std::size_t queue = 65536;      // pool: datagrams waiting for a worker, at most
  std::size_t receiveBuffer = 0;  // the socket's receive buffer in bytes; 0 keeps the system's
  // Several processes of the same user may bind the same address; the kernel then spreads the
  // senders over them (SO_REUSEPORT).
  bool reusePort = false;
  // Called once on the intake's thread when the socket is bound and the workers are there, right
  // before the first receive.
  std::function<void()> receiving{};
};

// Binds a UDP socket to addr ("host:port") and then, for ever, hands every datagram received on
// it to handler: with options.workers 0 it keeps a worker waiting in a receive on it for every
// free slot of the dispatch gate; otherwise it runs the worker pool (intake_pool.h). Never
// returns. When addr cannot be resolved or bound, logs "Failed to ResolveUDPAddr:" or "read from
// connect failed, err:" with the error and ends the process with status 1.
[[noreturn]] void udpServer(const std::string& addr, const DatagramHandler& handler,
                            const IntakeOptions& options = {});

// One datagram worker: receives one datagram (cut to 2048 bytes) into a fresh zero-filled
// buffer and calls handler with it. A failed receive is logged and handled as n = 0.
void udpProcess(int socket, const DatagramHandler& handler);

// The counts of the process's intake.
const IntakeCounts& intakeCounts();

// Ends the intake for a clean stop of the process: no more datagrams are taken from the socket
// (those still in the system's receive buffer stay there), and it waits until each one taken
// has been handled, at most grace. Logs "intake stopped: ..." with the counts, as an error when
// grace ran out first; returns whether every datagram taken was handled. The intake's threads
// take nothing more afterwards: the process is meant to end. Once per process.
bool stopIntake(std::chrono::milliseconds grace);

}  // namespace nimbrel
