// Bounds-checked reads of untrusted bytes.
#include "lib/wire/byte_reader.h"

#include <fmt/format.h>

namespace nimbrel {

// Reads numbers and byte ranges out of a view, testing each range with holds before touching it
// and turning a miss into an error built by pastEnd. The spans returned point into the viewed
// bytes and are not copies.
Checked<std::uint8_t> ByteReader::U8(std::size_t offset, std::string_view what) const {
  if (!holds(offset, 1)) return pastEnd(what, 1, offset);
  return bytes_[offset];
}

Checked<std::uint16_t> ByteReader::U16(std::size_t offset, std::string_view what) const {
  if (!holds(offset, 2)) return pastEnd(what, 2, offset);
  // The first byte is the high one: 0x01 0x2C gives 300.
  return static_cast<std::uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
}

Checked<std::span<const std::uint8_t>> ByteReader::Bytes(std::size_t offset, std::size_t count,
                                                         std::string_view what) const {
  if (!holds(offset, count)) return pastEnd(what, count, offset);
  return bytes_.subspan(offset, count);
}

Checked<std::span<const std::uint8_t>> ByteReader::Rest(std::size_t offset,
                                                        std::string_view what) const {
  // An offset equal to the size passes and yields an empty span; only a larger one is an error.
  if (offset > bytes_.size()) {
    return Error(fmt::format("{} at offset {} runs past the {} bytes available", what, offset,
                             bytes_.size()));
  }
  return bytes_.subspan(offset);
}

Error ByteReader::pastEnd(std::string_view what, std::size_t count, std::size_t offset) const {
  return Error(fmt::format("{} of {} bytes at offset {} runs past the {} bytes available", what,
                           count, offset, bytes_.size()));
}

}  // namespace nimbrel
