#include "web/api/http2_rebuild.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "lib/decode/hpack/http2_render.h"
#include "lib/wire/http2_segment.h"
#include "lib/wire/receive_buffer.h"
#include "lib/wire/trace_format.h"

namespace nimbrel::web {
namespace {

// Follows one direction of a connection segment by segment.
class TableFollower {
 public:
  // Takes the next stored segment; returns its header block's fields when it has one the table
  // follows.
  std::optional<Http2Fields> take(const TraceData& record) {
    if (record.RawMsg.size() + kTraceFramingSize > kReceiveBufferSize) {
      restart();
      return std::nullopt;
    }
    ReceiveBuffer buffer{};
    std::copy(record.RawMsg.begin(), record.RawMsg.end(), buffer.begin() + kTraceFramingSize);
    const Http2Segment segment = readHttp2Segment(buffer, kTraceFramingSize + record.RawMsg.size());
    if (nextSequence_ != segment.sequence) restart();  // a gap, or the first segment seen
    const SegmentFrames frames = walkHttp2Frames(segment, carryOver_);
    nextSequence_ = segment.sequence + segment.payloadLength;
    carryOver_ = frames.carryOver;
    ++followed_;
    if (frames.change == TableChange::kUnknown) restart();
    if (frames.change != TableChange::kOneBlock) return std::nullopt;
    const std::optional<std::span<const std::uint8_t>> block = http2HeaderBlock(record.RawMsg);
    if (!block) return std::nullopt;
    Http2Fields fields = decodeHeaderFields(*decoder_, *block);
    if (!fields.decoded) {
      // The block does not fit the table: the table is not the sender's. As the service does,
      // the block is decoded on a fresh table instead.
      decoder_ = decode::newMessageDecoder();
      followed_ = 0;
      fields = decodeHeaderFields(*decoder_, *block);
      if (!fields.decoded) decoder_ = decode::newMessageDecoder();
    }
    return fields;
  }

  // Earlier segments that shaped the table now, not counting the last one taken.
  std::size_t followed() const { return followed_ == 0 ? 0 : followed_ - 1; }

 private:
  void restart() {
    decoder_ = decode::newMessageDecoder();
    carryOver_ = 0;
    followed_ = 0;
  }

  std::unique_ptr<decode::HpackDecoder> decoder_ = decode::newMessageDecoder();
  std::optional<std::uint32_t> nextSequence_;
  std::uint32_t carryOver_ = 0;
  std::size_t followed_ = 0;
};

}  // namespace

RebuiltFields RebuildHeaderFields(const std::vector<TraceData>& earlier, const TraceData& message) {
  TableFollower follower;
  for (const TraceData& record : earlier) (void)follower.take(record);
  RebuiltFields result;
  std::optional<Http2Fields> fields = follower.take(message);
  result.rebuiltFrom = follower.followed();
  if (fields) {
    result.hasHeaderBlock = true;
    result.headers = std::move(*fields);
  }
  return result;
}

}  // namespace nimbrel::web
