// The framing of spool files: each record is "NSP1", its payload length (4 bytes), the CRC-32 of
// the length and payload (4 bytes), then the payload; integers little-endian. A reader trusts no
// length: a frame counts only when it lies wholly inside the bytes and its checksum matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::store {

inline constexpr std::size_t kSpoolFrameHeaderSize = 12;

// The frame holding payload.
std::string encodeSpoolFrame(std::span<const std::uint8_t> payload);

// Walks the frames of a spool file's bytes in order. A damaged stretch (bad magic, length or
// checksum) is skipped up to the next frame that checks out; what follows the last good frame
// and holds none is the torn tail of a write that never finished, where the walk ends.
class SpoolFrameReader {
 public:
  explicit SpoolFrameReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // A spool file's content as read whole.
  explicit SpoolFrameReader(std::string_view bytes)
      : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}

  // The next good frame's payload (a view into the bytes), or nothing at the end.
  std::optional<std::span<const std::uint8_t>> next();

  // Bytes passed over inside the file because they held no good frame.
  std::size_t skippedBytes() const { return skipped_; }
  // Bytes after the last good frame; not 0 when the last write was torn.
  std::size_t tailBytes() const { return bytes_.size() - offset_; }
  // The stretches passed over so far, and the tail: what damage or a torn write left.
  std::vector<std::span<const std::uint8_t>> damaged() const;

 private:
  std::optional<std::span<const std::uint8_t>> frameAt(std::size_t offset) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  std::size_t skipped_ = 0;
  std::vector<std::span<const std::uint8_t>> skippedStretches_;
};

// The records that the damaged stretches of a spool file held, as far as they can be told: the
// counts announced by the batches whose frame still starts with its magic, or, where that tells
// fewer, the stretch's bytes at the file's good frames' bytes per record; at least one record a
// stretch.
std::uint64_t recordsLostIn(const std::vector<std::span<const std::uint8_t>>& stretches,
                            std::uint64_t goodRecords, std::uint64_t goodBytes);

}  // namespace nimbrel::store
