// Table-driven Huffman decoding: a 64-bit bit buffer, one lookup in a 12-bit table for one or
// two common codes, an 11-bit table for single ones and a canonical-code search for the rare
// longer ones. The tables are built at compile time from the code list.
#include "lib/decode/hpack/hpack_huffman.h"

#include <array>
#include <cstring>

#include "lib/decode/hpack/hpack_huffman_codes.h"

namespace nimbrel::decode {
namespace {

constexpr int kPeekBits = 11;
constexpr int kLongestCode = 30;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// For every kPeekBits-bit prefix: symbol << 4 | length of the code it starts with, or 0 when
// that code is longer than kPeekBits (no code is shorter than 5 bits, so 0 is never a code).
constexpr std::array<std::uint16_t, 1 << kPeekBits> kShortCodes = [] {
  std::array<std::uint16_t, 1 << kPeekBits> table{};
  for (int symbol = 0; symbol < kHuffmanEosSymbol; ++symbol) {
    const HuffmanCode c = kHpackHuffmanCodes[symbol];
    if (c.bits > kPeekBits) continue;
    const std::uint32_t first = c.code << (kPeekBits - c.bits);
    for (std::uint32_t i = 0; i < (1u << (kPeekBits - c.bits)); ++i) {
      table[first + i] = static_cast<std::uint16_t>(symbol << 4 | c.bits);
    }
  }
  return table;
}();

// For every kPairBits-bit prefix: the one or two codes it starts with when the first is not
// longer than kPairBits, as first symbol | second symbol << 8 | their bits << 16 | count << 24;
// 0 when the first code is longer. Two symbols per lookup halve the lookups of common text.
constexpr int kPairBits = 12;

constexpr std::array<std::uint32_t, 1 << kPairBits> kCodePairs = [] {
  std::array<std::uint32_t, 1 << kPairBits> table{};
  for (std::uint32_t prefix = 0; prefix < table.size(); ++prefix) {
    std::uint32_t first = kShortCodes[prefix >> (kPairBits - kPeekBits)];
    for (int symbol = 0; first == 0 && symbol < kHuffmanEosSymbol; ++symbol) {
      const HuffmanCode c = kHpackHuffmanCodes[symbol];
      if (c.bits == kPairBits && c.code == prefix) first = symbol << 4 | c.bits;
    }
    if (first == 0) continue;
    const std::uint32_t bits1 = first & 0xF;
    std::uint32_t entry = (first >> 4) | bits1 << 16 | 1u << 24;
    const std::uint32_t rest = (prefix << bits1) & ((1u << kPairBits) - 1);
    const std::uint32_t second = kShortCodes[rest >> (kPairBits - kPeekBits)];
    const std::uint32_t bits2 = second & 0xF;
    if (second != 0 && bits1 + bits2 <= kPairBits) {
      entry = (first >> 4) | (second >> 4) << 8 | (bits1 + bits2) << 16 | 2u << 24;
    }
    table[prefix] = entry;
  }
  return table;
}();

// The codes longer than kPeekBits, grouped by length. The code is canonical (codes of one
// length are consecutive in symbol order and shorter codes are numerically smaller prefixes), so
// a length's codes are found by range: first code, count and where its symbols start.
struct LongCodes {
  struct Length {
    std::uint8_t bits;
    std::uint32_t firstCode;
    std::uint32_t count;
    std::uint16_t firstSymbol;  // index into symbols
  };
  std::array<Length, kLongestCode - kPeekBits> lengths{};
  int lengthCount = 0;
  std::array<std::uint16_t, 257> symbols{};
};

constexpr LongCodes kLongCodes = [] {
  LongCodes out;
  std::uint16_t next = 0;
  for (int bits = kPeekBits + 1; bits <= kLongestCode; ++bits) {
    LongCodes::Length length{static_cast<std::uint8_t>(bits), 0, 0, next};
    for (int symbol = 0; symbol <= kHuffmanEosSymbol; ++symbol) {
      const HuffmanCode c = kHpackHuffmanCodes[symbol];
      if (c.bits != bits) continue;
      if (length.count == 0) length.firstCode = c.code;
      // Not canonical: the range search below would be wrong, so refuse to compile.
      if (c.code != length.firstCode + length.count) throw "Huffman code is not canonical";
      ++length.count;
      out.symbols[next++] = static_cast<std::uint16_t>(symbol);
    }
    if (length.count != 0) out.lengths[out.lengthCount++] = length;
  }
  return out;
}();

struct Symbol {
  int symbol;
  int bits;
};

// The code at the top of peek, which holds at least kLongestCode meaningful bits.
inline Symbol lookUp(std::uint64_t peek) {
  const std::uint16_t entry = kShortCodes[peek >> (64 - kPeekBits)];
  if (entry != 0) return {entry >> 4, entry & 0xF};
  for (int i = 0; i < kLongCodes.lengthCount; ++i) {
    const LongCodes::Length& length = kLongCodes.lengths[i];
    const auto code = static_cast<std::uint32_t>(peek >> (64 - length.bits));
    if (code - length.firstCode < length.count) {
      return {kLongCodes.symbols[length.firstSymbol + code - length.firstCode], length.bits};
    }
  }
  // Unreachable: the code is complete, so every 30-bit string starts with a code.
  return {kHuffmanEosSymbol, kLongestCode};
}

}  // namespace

HpackError huffmanDecode(std::span<const std::uint8_t> coded, char* out, std::size_t capacity,
                         std::size_t& length) {
  const std::uint8_t* p = coded.data();
  const std::uint8_t* const end = p + coded.size();
  char* o = out;
  char* const outEnd = out + capacity;
  // The next bits, most significant first; bits below the top nbits may hold a copy of the next
  // input byte, which a refill ORs in again unchanged.
  std::uint64_t bitBuffer = 0;
  int nbits = 0;
  for (;;) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      bitBuffer |= __builtin_bswap64(word) >> nbits;
      p += (63 - nbits) >> 3;
      nbits |= 56;
    } else {
      while (nbits <= 56 && p != end) {
        bitBuffer |= std::uint64_t{*p++} << (56 - nbits);
        nbits += 8;
      }
    }
    if (nbits >= kPairBits && outEnd - o >= 2) {
      const std::uint32_t entry = kCodePairs[bitBuffer >> (64 - kPairBits)];
      if (entry != 0) {
        // Both bytes are written; only the count is kept.
        o[0] = static_cast<char>(entry & 0xFF);
        o[1] = static_cast<char>(entry >> 8 & 0xFF);
        o += entry >> 24;
        const int bits = static_cast<int>(entry >> 16 & 0xFF);
        bitBuffer <<= bits;
        nbits -= bits;
        continue;
      }
    }
    std::uint64_t peek = bitBuffer;
    if (nbits < kLongestCode) {
      // Only at the end of the input: what is left is fill bits or ends with a short code.
      if (nbits == 0) break;
      const std::uint64_t fill = kAllOnes >> nbits;
      peek = bitBuffer | fill;
      if (peek == kAllOnes) {
        if (nbits <= 7) break;
        return HpackError::kHuffmanFillTooLong;
      }
    }
    const Symbol s = lookUp(peek);
    if (s.symbol == kHuffmanEosSymbol) return HpackError::kHuffmanEos;
    if (s.bits > nbits) {
      return nbits <= 7 ? HpackError::kHuffmanFillNotOnes : HpackError::kHuffmanInvalidCode;
    }
    if (o == outEnd) return HpackError::kStringTooLong;
    *o++ = static_cast<char>(s.symbol);
    bitBuffer <<= s.bits;
    nbits -= s.bits;
  }
  length = static_cast<std::size_t>(o - out);
  return HpackError::kNone;
}

}  // namespace nimbrel::decode
