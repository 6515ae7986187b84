/*
 * Writes HPACK header blocks byte by byte and copies a decoder's results into values that tests
 * can compare. The put functions append to the caller's buffer, so calls in sequence form one
 * block, and indices, lengths and sizes all go through putInteger. None of them checks that an
 * index exists or a name is legal, so a test can also write blocks that a decoder refuses.
 */
#include "test/lib/decode/hpack/hpack_test_util.h"

#include <stdexcept>

#include "lib/decode/hpack/hpack_huffman_codes.h"

namespace nimbrel::decode {

void PrintTo(HpackError error, std::ostream* os) { *os << hpackErrorText(error); }

namespace testing {

Bytes fromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  Bytes out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    if (high < 0) {
      high = digit(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | digit(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// A value below the all-ones prefix fits in the first byte; otherwise the remainder follows in
// groups of seven bits, lowest first. Size 4096 with flags 0x20 and five prefix bits gives 0x3F,
// leaves 4065 and adds 0xE1 0x1F. A value equal to the maximum still needs a closing zero byte.
void putInteger(Bytes& out, std::uint8_t flags, int prefixBits, std::uint64_t value) {
  const std::uint64_t prefixMax = (std::uint64_t{1} << prefixBits) - 1;
  if (value < prefixMax) {
    out.push_back(static_cast<std::uint8_t>(flags | value));
    return;
  }
  out.push_back(static_cast<std::uint8_t>(flags | prefixMax));
  value -= prefixMax;
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

Bytes huffmanEncode(std::string_view text) {
  Bytes out;
  std::uint64_t bits = 0;
  int count = 0;
  for (char c : text) {
    const HuffmanCode code = kHpackHuffmanCodes[static_cast<unsigned char>(c)];
    // Bits already written may run off the top, since only the low count bits are still pending.
    bits = bits << code.bits | code.code;
    count += code.bits;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits >> (count - 8)));
      count -= 8;
    }
  }
  if (count > 0) out.push_back(static_cast<std::uint8_t>(bits << (8 - count) | (0xFF >> count)));
  return out;
}

void putString(Bytes& out, std::string_view text, bool huffman) {
  if (huffman) {
    const Bytes coded = huffmanEncode(text);
    putInteger(out, 0x80, 7, coded.size());
    out.insert(out.end(), coded.begin(), coded.end());
  } else {
    putInteger(out, 0x00, 7, text.size());
    out.insert(out.end(), text.begin(), text.end());
  }
}

void putIndexed(Bytes& out, std::uint64_t index) { putInteger(out, 0x80, 7, index); }

void putLiteral(Bytes& out, Literal kind, std::string_view name, std::string_view value,
                bool huffman) {
  // Index 0 in the prefix announces a literal name, so the bare pattern is the whole first byte.
  out.push_back(static_cast<std::uint8_t>(kind));
  putString(out, name, huffman);
  putString(out, value, huffman);
}

void putLiteralIndexedName(Bytes& out, Literal kind, std::uint64_t nameIndex,
                           std::string_view value, bool huffman) {
  // The pattern 0x40 leaves six bits for the index, the other two kinds leave four.
  putInteger(out, static_cast<std::uint8_t>(kind), kind == Literal::kIncremental ? 6 : 4,
             nameIndex);
  putString(out, value, huffman);
}

void putSizeUpdate(Bytes& out, std::uint64_t size) { putInteger(out, 0x20, 5, size); }

void PrintTo(const Field& field, std::ostream* os) {
  *os << '{' << field.name << ": " << field.value << (field.neverIndexed ? " (never)" : "") << '}';
}

FieldCollector::FieldCollector(HpackDecoder& decoder) {
  // The callback keeps this, so the collector must neither move nor die while the decoder can
  // still emit.
  decoder.setFieldCallback([this](const HeaderField& f) {
    fields.push_back({std::string(f.name), std::string(f.value), f.neverIndexed});
  });
}

HpackError decodeBlock(HpackDecoder& decoder, std::span<const std::uint8_t> block) {
  const HpackError error = decoder.write(block);
  // The block is ended even after a failed write, but the write's error takes precedence.
  const HpackError end = decoder.endBlock();
  return error != HpackError::kNone ? error : end;
}

std::vector<Field> tableEntries(const HpackDecoder& decoder) {
  std::vector<Field> out;
  const HpackDynamicTable& table = decoder.dynamicTable();
  for (std::size_t i = 1; i <= table.count(); ++i) {
    const HpackEntry e = table.entry(i);
    out.push_back({std::string(e.name), std::string(e.value)});
  }
  return out;
}

}  // namespace testing
}  // namespace nimbrel::decode
