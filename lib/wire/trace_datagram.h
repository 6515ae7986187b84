// The trace datagram parser: tells trace datagrams from other GTP-U packets and reads the trace
// context and the carried packet's addressing into a TraceData. Pure: it neither logs nor
// decodes; the caller does both with what it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "lib/global/error.h"
#include "lib/wire/receive_buffer.h"
#include "lib/wire/trace_data.h"
#include "lib/wire/trace_format.h"

namespace nimbrel {

// The E flag is clear: dropped without a line and without the extension header chain walk.
struct NotExtended {};
// The first extension header is not the trace one: no record, only the chain walk.
struct NotTrace {};
// A trace datagram that cannot be read; the error is its one log line.
struct Rejected {
  Error error;
};

struct Endpoint {
  std::string address;  // "a.b.c.d"
  std::uint16_t port = 0;
};

struct TraceDatagram {
  TraceData record;
  std::span<const std::uint8_t, kContextBytesSize> contextBytes;  // as the debug line shows them
  Endpoint source;
  Endpoint destination;
};

using ParsedDatagram = std::variant<NotExtended, NotTrace, Rejected, TraceDatagram>;

// Parses the first n bytes of buffer (n above the buffer size counts as the buffer size). Fixed
// offsets are read from the whole zero-filled buffer, so fields past n read as zero. A trace
// datagram shorter than its 44-byte framing is rejected.
ParsedDatagram parseTraceDatagram(ReceiveView buffer, std::size_t n);

}  // namespace nimbrel
