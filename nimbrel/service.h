// The service's datagram handler, wired to the real decoders and the database: the first reader of
// every received datagram.
#pragma once

#include <chrono>
#include <cstddef>

#include "nimbrel/wire/receive_buffer.h"

namespace nimbrel::dborm {
class BatchStore;
}
namespace nimbrel::decode {
struct ConnectionTableLimits;
}

namespace nimbrel {

// Handles one received datagram of n bytes (0 to 2048): drops it unless it is a GTP-U packet
// with the E flag, makes a TraceData of a trace datagram and runs the decode-and-store flow on
// it, then walks the extension header chain. Returns when the handling has ended.
void gtpuHandler(ReceiveView buffer, std::size_t n);

// From now on the service's insert hands each record to store (batch mode) instead of inserting
// it over a connection of its own; the store then owns its failures, which go to the spool.
// Call once at start-up, before the intake starts; store lives for the rest of the process.
void useBatchStore(dborm::BatchStore& store);

// From now on NGAP and PFCP go to resident dissector processes, each packet given at most
// timeout. Called once at start-up, before any datagram is handled.
void UseResidentDissectors(std::chrono::seconds timeout);

// From now on HTTP/2 header blocks are decoded on one HPACK table per connection and direction,
// kept within limits. Called once at start-up, before any datagram is handled.
void UseHpackConnectionTables(const decode::ConnectionTableLimits& limits);

}  // namespace nimbrel
