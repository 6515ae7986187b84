// HTTP/2 made readable: the HPACK header block of a HEADERS frame, screened by the header-list
// rules, rendered as text into the debug log together with the following DATA payload.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/decode/hpack/hpack.h"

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

// What renderHeaderBlock does, in two steps: the decoding, which changes the decoder's table,
// and the logging, which may be repeated without decoding again.
struct RenderedBlock {
  int status = -1;
  // The debug line: "headers:" or "encode:" and the text. The word is empty when the block does
  // not decode or the level does not log the line; the text is then not built.
  std::string_view word;
  std::string text;
};
RenderedBlock decodeHeaderBlock(HpackDecoder& decoder, std::span<const std::uint8_t> headerBlock,
                                std::span<const std::uint8_t> payload);
void logRenderedBlock(const RenderedBlock& block);

// A decoder whose connection's earlier blocks are unknown, set up as every message's decoder.
std::unique_ptr<HpackDecoder> newMessageDecoder();

}  // namespace nimbrel::decode
