// Bounds-checked reads of untrusted bytes: fixed offsets of a fixed-size view are checked when
// compiling, offsets and lengths found in the bytes themselves are checked when reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/global/checked.h"

namespace nimbrel {

// The big-endian unsigned number of Width bytes at a fixed Offset of a fixed-size view.
template <std::size_t Offset, std::size_t Width, std::size_t Extent>
requires(Width >= 1 && Width <= 8 && Extent != std::dynamic_extent &&
         Offset + Width <= Extent) constexpr std::uint64_t
    fixedBigEndian(std::span<const std::uint8_t, Extent> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes.template subspan<Offset, Width>()) value = (value << 8) | b;
  return value;
}

// A view whose every read is checked against its end. A failed read yields an error whose text
// names what was read, its length, its offset and the bytes available, e.g.
// "HTTP/2 header block of 300 bytes at offset 61 runs past the 120 bytes available".
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }

  Checked<std::uint8_t> U8(std::size_t offset, std::string_view what) const;
  // Big-endian.
  Checked<std::uint16_t> U16(std::size_t offset, std::string_view what) const;
  Checked<std::span<const std::uint8_t>> Bytes(std::size_t offset, std::size_t count,
                                               std::string_view what) const;
  // Everything from offset to the end; empty when offset is the end.
  Checked<std::span<const std::uint8_t>> Rest(std::size_t offset, std::string_view what) const;

 private:
  bool holds(std::size_t offset, std::size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  Error pastEnd(std::string_view what, std::size_t count, std::size_t offset) const;

  std::span<const std::uint8_t> bytes_;
};

}  // namespace nimbrel
