// An HTTP/2 message's header fields on its connection's HPACK table, rebuilt from the earlier
// stored messages of the same connection and direction, by the rule the service follows with
// http2.connectionTables: a table follows the messages while their TCP segments follow on, and
// is unknown again after a gap. Fields that an unknown part of the table would give are left out
// and counted, never guessed.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/wire/trace_data.h"
#include "web/api/http2_frames.h"

namespace nimbrel::web {

// Earlier messages are looked for at most this far back (the service forgets an idle table
// after as long) and at most this many.
inline constexpr std::int64_t kConnectionIdleSeconds = 600;
inline constexpr std::size_t kMostEarlierMessages = 1000;

struct RebuiltFields {
  bool hasHeaderBlock = false;  // the message carries a header block the table follows
  Http2Fields headers;
  std::size_t rebuiltFrom = 0;  // earlier messages that shaped the table (since the last gap)
};

// earlier: the connection's earlier messages, oldest first.
RebuiltFields RebuildHeaderFields(const std::vector<TraceData>& earlier, const TraceData& message);

}  // namespace nimbrel::web
