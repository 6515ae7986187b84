// HTTP/2 made readable: the HPACK header block of a HEADERS frame, screened by the header-list
// rules, rendered as text into the debug log together with the following DATA payload.
#pragma once

#include <cstdint>
#include <span>

#include "nimbrel/decode/hpack.h"

namespace nimbrel::decode {

// Decode status: 0 when the block decodes, -1 when it does not or is truncated (nothing is
// logged then). An empty payload counts as no payload. Each call decodes with a fresh decoder
// that knows the connection's earlier blocks are missing: fields that refer to entries only they
// added are left out of the line, which counts them, and do not fail the block.
int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                         std::span<const std::uint8_t> payload);

// The same with the caller's decoder, whose dynamic table may hold what earlier blocks of the
// connection added.
int renderHeaderBlock(HpackDecoder& decoder, std::span<const std::uint8_t> headerBlock,
                      std::span<const std::uint8_t> payload);

}  // namespace nimbrel::decode
