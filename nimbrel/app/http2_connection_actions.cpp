// One datagram's HTTP/2 decoding on its connection's table.
#include "nimbrel/app/http2_connection_actions.h"

#include "lib/wire/http2_segment.h"

namespace nimbrel {

int Http2ConnectionActions::httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                                                 std::span<const std::uint8_t> payload) {
  // Both passes cut the block and the payload at the same offsets of the same packet (the
  // second reads RawMsg, a copy of it), so a second call has the first one's bytes.
  if (!decoded_) {
    decoded_ = tables_.decode(readHttp2Segment(buffer_, n_), headerBlock, payload,
                              decode::HpackConnectionTables::Clock::now());
  }
  decode::logRenderedBlock(*decoded_);
  return decoded_->status;
}

}  // namespace nimbrel
