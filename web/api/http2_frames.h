// The HTTP/2 frames of a carried TCP packet, and its header block decoded into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/decode/hpack/hpack.h"

namespace nimbrel::web {

struct Http2Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::span<const std::uint8_t> payload;  // cut short when the packet ends inside the frame
};

inline constexpr std::uint8_t kHttp2Data = 0x0;
inline constexpr std::uint8_t kHttp2Headers = 0x1;

// The frames from the start of the TCP payload (by the IPv4 and TCP header lengths) on.
std::vector<Http2Frame> http2Frames(std::span<const std::uint8_t> packet);

// "DATA", "HEADERS", ... or "type 0x.." for an unknown one.
std::string http2FrameName(std::uint8_t type);

// The header block the service decodes for this packet, when it is exactly the first frame's:
// the first frame a whole HEADERS frame and no other frame carrying a header block (the rule by
// which a connection's table follows the stored messages).
std::optional<std::span<const std::uint8_t>> http2HeaderBlock(std::span<const std::uint8_t> packet);

struct Http2Fields {
  bool decoded = false;  // false: the block does not decode on this table
  std::vector<std::pair<std::string, std::string>> fields;  // in block order
  std::size_t unresolved = 0;  // fields left out: they refer to entries the table does not hold
  // The block put an entry of unknown size into the table, after which nothing it decodes can be
  // trusted: the fields after that point are left out, uncounted.
  bool cutShort = false;
};

// Decodes block on decoder, whose table it changes, collecting every field it can resolve.
Http2Fields decodeHeaderFields(decode::HpackDecoder& decoder, std::span<const std::uint8_t> block);

}  // namespace nimbrel::web
