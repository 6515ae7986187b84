// The decoding errors of the HPACK decoder (RFC 7541). Every one of them is a compression
// error for the whole header block; the decoder keeps the first one it meets.
#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrel::decode {

enum class HpackError : std::uint8_t {
  kNone,
  kIndexZero,                 // an indexed field or name with index 0
  kIndexOutOfRange,           // beyond the static and dynamic tables
  kIntegerOverflow,           // an integer that needs more continuation bytes than allowed
  kStringTooLong,             // a string over the maximum length, announced or decoded
  kHuffmanInvalidCode,        // trailing bits that are neither a code nor fill bits
  kHuffmanEos,                // the end-of-string symbol inside a string
  kHuffmanFillTooLong,        // more than 7 fill bits after the last code
  kHuffmanFillNotOnes,        // fill bits that are not all ones
  kTableSizeTooLarge,         // a dynamic table size update above the acknowledged limit
  kTableSizeUpdateMisplaced,  // an update after a field or a third at the start, table in use
  kTruncated,                 // the block ended inside a representation
};

// A short English text for the error, for test and fuzzer diagnostics.
std::string_view hpackErrorText(HpackError error);

}  // namespace nimbrel::decode
