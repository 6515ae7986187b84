// Helpers for the HPACK tests: building header blocks by hand and collecting decoded fields.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decode/hpack/hpack.h"

namespace nimbrel::decode::testing {

using Bytes = std::vector<std::uint8_t>;

// Hex digits to bytes; blanks are skipped.
Bytes fromHex(std::string_view hex);

// Appends an integer with prefixBits bits of prefix; flags are the first byte's other bits.
void putInteger(Bytes& out, std::uint8_t flags, int prefixBits, std::uint64_t value);
// Appends a string literal, Huffman-coded when huffman is set.
void putString(Bytes& out, std::string_view text, bool huffman = false);
// The Huffman code of text, padded with the start of EOS.
Bytes huffmanEncode(std::string_view text);

// Representations. Literal kinds by their first-byte pattern.
enum class Literal : std::uint8_t { kIncremental = 0x40, kWithout = 0x00, kNever = 0x10 };
void putIndexed(Bytes& out, std::uint64_t index);
void putLiteral(Bytes& out, Literal kind, std::string_view name, std::string_view value,
                bool huffman = false);
void putLiteralIndexedName(Bytes& out, Literal kind, std::uint64_t nameIndex,
                           std::string_view value, bool huffman = false);
void putSizeUpdate(Bytes& out, std::uint64_t size);

struct Field {
  std::string name;
  std::string value;
  bool neverIndexed = false;
  bool operator==(const Field&) const = default;
};
void PrintTo(const Field& field, std::ostream* os);

// Collects the fields a decoder emits.
class FieldCollector {
 public:
  explicit FieldCollector(HpackDecoder& decoder);
  std::vector<Field> fields;
};

// Writes one whole block and ends it: the first error met, kNone when it decoded.
HpackError decodeBlock(HpackDecoder& decoder, std::span<const std::uint8_t> block);

// The dynamic table's entries, newest first.
std::vector<Field> tableEntries(const HpackDecoder& decoder);

}  // namespace nimbrel::decode::testing

namespace nimbrel::decode {
void PrintTo(HpackError error, std::ostream* os);
}
