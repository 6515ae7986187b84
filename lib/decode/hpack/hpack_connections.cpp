// HPACK tables per connection: the tables, kept by connection and direction, and how a segment
// moves its table on.
#include "lib/decode/hpack/hpack_connections.h"

#include <algorithm>
#include <utility>

namespace nimbrel::decode {

HpackConnectionTables::HpackConnectionTables(ConnectionTableLimits limits)
    : maxTables_(2 * std::max<std::size_t>(limits.maxConnections, 1)), idleTime_(limits.idleTime) {}

RenderedBlock HpackConnectionTables::decode(const Http2Segment& segment,
                                            std::span<const std::uint8_t> headerBlock,
                                            std::span<const std::uint8_t> payload,
                                            Clock::time_point now) {
  const std::shared_ptr<Table> table = take(segment.connection, now);
  {
    MutexLock lock(table->mutex);
    if (table->nextSequence != segment.sequence) {
      // Bytes of the connection went by unseen, or these came before: what the sender's table
      // holds now is unknown. The segment is taken to begin with a frame.
      table->decoder = newMessageDecoder();
      table->carryOver = 0;
    }
    const SegmentFrames frames = walkHttp2Frames(segment, table->carryOver);
    table->nextSequence = segment.sequence + segment.payloadLength;
    table->carryOver = frames.carryOver;
    if (frames.change == TableChange::kOneBlock) {
      RenderedBlock rendered = decodeHeaderBlock(*table->decoder, headerBlock, payload);
      if (rendered.status != 0) {
        // The block does not fit the table: the table is not what the sender's is. Decoded on
        // a fresh table instead, whose state after the block is the best known.
        table->decoder = newMessageDecoder();
        rendered = decodeHeaderBlock(*table->decoder, headerBlock, payload);
        if (rendered.status != 0) table->decoder = newMessageDecoder();
      }
      table->decoder->releaseBuffers();
      return rendered;
    }
    if (frames.change == TableChange::kUnknown) table->decoder = newMessageDecoder();
  }
  // The table does not take this block: rendered as every message is without connection tables.
  return decodeHeaderBlock(*newMessageDecoder(), headerBlock, payload);
}

std::size_t HpackConnectionTables::tableCount() const {
  MutexLock lock(mutex_);
  return recent_.size();
}

std::optional<bool> HpackConnectionTables::tableKnown(const ConnectionKey& connection) const {
  MutexLock lock(mutex_);
  const auto found = byConnection_.find(connection);
  if (found == byConnection_.end()) return std::nullopt;
  Table& table = *found->second->table;
  MutexLock tableLock(table.mutex);
  // Below one entry's overhead, no entry the decoder does not hold can be left in the table.
  return table.decoder != nullptr && table.decoder->unheldBytesBound() < kHpackEntryOverhead;
}

std::shared_ptr<HpackConnectionTables::Table> HpackConnectionTables::take(
    const ConnectionKey& connection, Clock::time_point now) {
  MutexLock lock(mutex_);
  auto forgetOldest = [this]() REQUIRES(mutex_) {
    byConnection_.erase(recent_.back().connection);
    recent_.pop_back();  // a worker still decoding on the table keeps it until it is done
  };
  while (!recent_.empty() && now - recent_.back().lastUse > idleTime_) forgetOldest();
  if (const auto found = byConnection_.find(connection); found != byConnection_.end()) {
    recent_.splice(recent_.begin(), recent_, found->second);
    found->second->lastUse = now;
    return found->second->table;
  }
  if (recent_.size() >= maxTables_) forgetOldest();
  recent_.push_front(Held{connection, std::make_shared<Table>(), now});
  byConnection_.emplace(connection, recent_.begin());
  return recent_.front().table;
}

}  // namespace nimbrel::decode
