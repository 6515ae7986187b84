// Decoding of Huffman-coded HPACK string literals (RFC 7541 sections 5.2 and Appendix B).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/decode/hpack/hpack_error.h"

namespace nimbrel::decode {

// The most bytes n coded bytes can decode to: the shortest code has 5 bits.
constexpr std::size_t huffmanDecodedBound(std::size_t n) { return n / 5 * 8 + (n % 5) * 8 / 5; }

// Decodes coded into out[0, capacity) and sets length. Fails with kStringTooLong when the string
// needs more than capacity bytes, with kHuffmanEos on an encoded EOS, and with the fill-bit or
// invalid-code errors when the bits after the last code are not a prefix of EOS of at most 7 bits.
[[nodiscard]] HpackError huffmanDecode(std::span<const std::uint8_t> coded, char* out,
                                       std::size_t capacity, std::size_t& length);

}  // namespace nimbrel::decode
