// One direction of an HTTP/2 connection as its sender puts it on the wire: an HPACK encoder of
// libnghttp2 for the header blocks, and TCP segments whose sequence numbers follow on, one
// message (a HEADERS frame and, with a body, a DATA frame) per segment.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/wire/http2_segment.h"
#include "test/support/hpack_deflater.h"
#include "tools/tracegen/packets.h"

namespace nimbrel::testing {

class Http2Peer {
 public:
  using Field = HpackDeflater::Field;

  Http2Peer(const tracegen::Endpoints& endpoints, std::uint32_t firstSequence)
      : endpoints_(endpoints), nextSequence_(firstSequence) {}

  // The header block the fields encode to on this direction's table.
  std::vector<std::uint8_t> headerBlock(std::span<const Field> fields) {
    return deflater_.deflate(fields);
  }
  // The next segment: a HEADERS frame (END_HEADERS) with the block and, unless body is empty, a
  // DATA frame (END_STREAM) with it.
  std::vector<std::uint8_t> segment(std::uint32_t stream, std::span<const std::uint8_t> block,
                                    std::string_view body = {});
  // The next segment with these frames, whatever they are.
  std::vector<std::uint8_t> packet(std::span<const std::uint8_t> frames);
  // Both in one.
  std::vector<std::uint8_t> message(std::uint32_t stream, std::span<const Field> fields,
                                    std::string_view body = {}) {
    return segment(stream, headerBlock(fields), body);
  }

  const tracegen::Endpoints& endpoints() const { return endpoints_; }
  // The direction as the service keys its table.
  ConnectionKey connection() const;

 private:
  tracegen::Endpoints endpoints_;
  std::uint32_t nextSequence_;
  HpackDeflater deflater_;
};

}  // namespace nimbrel::testing
