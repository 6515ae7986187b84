// HTTP/2 made readable: the HPACK header block of a HEADERS frame, screened by the header-list
// rules, rendered as text into the debug log together with the following DATA payload.
#pragma once

#include <cstdint>
#include <span>

namespace nimbrel::decode {

// Decode status: 0 when the block decodes, -1 when it does not or is truncated (nothing is
// logged then). An empty payload counts as no payload.
int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                         std::span<const std::uint8_t> payload);

}  // namespace nimbrel::decode
