// The TCP segment an HTTP/2 trace datagram carries, as far as a connection's HPACK table follows
// it: which connection and direction it belongs to, where it lies in the connection's byte
// stream, and what its HTTP/2 frames do to the sender's table. Pure: it neither logs nor decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "lib/wire/receive_buffer.h"

namespace nimbrel {

// One direction of a TCP connection: the carried packet's addresses and ports, the ones the
// record's SrcAddr and DstAddr show. The reverse direction is another key.
struct ConnectionKey {
  std::uint32_t sourceAddress = 0;
  std::uint32_t destinationAddress = 0;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;

  bool operator==(const ConnectionKey&) const = default;
};

struct ConnectionKeyHash {
  std::size_t operator()(const ConnectionKey& key) const {
    const std::uint64_t addresses =
        (std::uint64_t{key.sourceAddress} << 32) | key.destinationAddress;
    const std::uint32_t ports = (std::uint32_t{key.sourcePort} << 16) | key.destinationPort;
    return std::hash<std::uint64_t>()(addresses ^ (std::uint64_t{ports} * 0x9E3779B97F4A7C15ULL));
  }
};

struct Http2Segment {
  ConnectionKey connection;
  std::uint32_t sequence = 0;  // the TCP sequence number of the payload's first byte
  std::uint16_t payloadLength =
      0;  // P: the IPv4 total length minus 52, as the decode passes take it
  // The payload bytes the datagram holds: P of them, or fewer when the datagram ends first.
  std::span<const std::uint8_t> payload;
};

// Reads the segment of a datagram of n bytes whose carried packet is taken as TCP.
Http2Segment readHttp2Segment(ReceiveView buffer, std::size_t n);

// What a segment's frames do to the sender's HPACK table.
enum class TableChange : std::uint8_t {
  kNone,  // no frame of the segment carries a header block
  // The first frame is a whole HEADERS frame, the header block the decode passes cut out, and
  // no other frame carries a header block: the table changes by exactly that block.
  kOneBlock,
  // A header block that the decode passes do not cut out as it is (padded, with priority
  // fields, continued, a second one, cut short, not at the start): the change cannot be followed.
  kUnknown,
};

struct SegmentFrames {
  TableChange change = TableChange::kNone;
  // Bytes of the last frame that lie beyond this segment: the next segment begins with them.
  std::uint32_t carryOver = 0;
};

// Walks the frames of a segment whose first carriedIn bytes end a frame begun in earlier
// segments. A frame whose header the segment does not hold whole leaves the frames after it
// unknown; the next segment is then taken to begin with a frame, as after any gap.
SegmentFrames walkHttp2Frames(const Http2Segment& segment, std::uint32_t carriedIn);

}  // namespace nimbrel
