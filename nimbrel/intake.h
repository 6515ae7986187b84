// The UDP intake: one socket, up to 1024 datagram workers waiting on it, one datagram each.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "nimbrel/wire/receive_buffer.h"

namespace nimbrel {

// At most this many datagram workers exist at once; it is not configurable.
inline constexpr std::ptrdiff_t kDispatchSlots = 1024;

// Handles one received datagram: the whole zero-filled buffer and the byte count n.
using DatagramHandler = std::function<void(ReceiveView buffer, std::size_t n)>;

// Binds a UDP socket to addr ("host:port") and then, for ever, keeps a worker waiting in a
// receive on it for every free slot of the dispatch gate. Never returns. When addr cannot be
// resolved or bound, logs "Failed to ResolveUDPAddr:" or "read from connect failed, err:" with
// the error and ends the process with status 1.
[[noreturn]] void udpServer(const std::string& addr, const DatagramHandler& handler);

// One datagram worker: receives one datagram (cut to 2048 bytes) into a fresh zero-filled
// buffer and calls handler with it. A failed receive is logged and handled as n = 0.
void udpProcess(int socket, const DatagramHandler& handler);

}  // namespace nimbrel
