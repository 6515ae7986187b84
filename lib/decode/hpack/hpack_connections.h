// HPACK tables per connection: one decoder per connection and direction, carried from message to
// message, so that a header block may use what the connection's earlier blocks added.
//
// A table follows its sender's table only while it sees every header block of the direction, in
// order. The TCP sequence numbers tell: a segment that does not start where the previous one
// ended (a lost, reordered or repeated datagram, a connection seen for the first time or
// forgotten, the same addresses and ports reused) makes the table unknown, and so does a header
// block the decode passes do not cut out as it is. An unknown table is a decoder that knows its
// connection's earlier blocks are missing: a block renders as it would with a fresh table, with
// references to entries it never saw counted as unresolved, never taken for others. It learns
// again from the blocks that follow: what they add is known at once, and the table is wholly
// known again once the entries added since then fill it, or a size update of 0 empties it; an
// older entry that the sender keeps referring to without either happening stays unresolved.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "lib/decode/hpack/hpack.h"
#include "lib/decode/hpack/http2_render.h"
#include "lib/global/mutex.h"
#include "lib/global/thread_annotations.h"
#include "lib/wire/http2_segment.h"

namespace nimbrel::decode {

struct ConnectionTableLimits {
  std::size_t maxConnections = 1024;  // each with up to two tables, one per direction
  std::chrono::seconds idleTime{600};
};

class HpackConnectionTables {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HpackConnectionTables(ConnectionTableLimits limits);

  // Decodes the header block that the decode passes cut out of the segment's first frame, on
  // the table of the segment's connection and direction when the segment follows it, and
  // renders it as renderHeaderBlock would; call it once per segment. A block that does not
  // decode on that table is decoded as on a fresh one, so it renders and fails as it would
  // there. Safe to call from several threads; those of one connection take its table in turn.
  RenderedBlock decode(const Http2Segment& segment, std::span<const std::uint8_t> headerBlock,
                       std::span<const std::uint8_t> payload, Clock::time_point now);

  // Tables held now: at most twice maxConnections.
  std::size_t tableCount() const;
  // Whether the direction's table is held and, if so, wholly known.
  std::optional<bool> tableKnown(const ConnectionKey& connection) const;

 private:
  struct Table {
    Mutex mutex;
    std::unique_ptr<HpackDecoder> decoder GUARDED_BY(mutex);
    std::optional<std::uint32_t> nextSequence GUARDED_BY(mutex);  // where the next segment starts
    std::uint32_t carryOver GUARDED_BY(mutex) = 0;  // bytes of a frame the next segment ends
  };
  struct Held {
    ConnectionKey connection;
    std::shared_ptr<Table> table;
    Clock::time_point lastUse;
  };

  // The direction's table, made when it is not held; forgets tables idle too long, and the
  // least recently used beyond the limit.
  std::shared_ptr<Table> take(const ConnectionKey& connection, Clock::time_point now);

  const std::size_t maxTables_;
  const Clock::duration idleTime_;
  mutable Mutex mutex_;
  std::list<Held> recent_ GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<ConnectionKey, std::list<Held>::iterator, ConnectionKeyHash> byConnection_
      GUARDED_BY(mutex_);
};

}  // namespace nimbrel::decode
