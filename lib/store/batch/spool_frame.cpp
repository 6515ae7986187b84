// Spool frames: checksummed, length-prefixed records that can be found again after damage.
#include "lib/store/batch/spool_frame.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "lib/store/batch/spool_batch.h"

namespace nimbrel::store {
namespace {

// Wraps payloads in checksummed frames and finds them again among damaged bytes. encodeSpoolFrame
// builds a frame; SpoolFrameReader::next searches for the magic, has frameAt verify each
// candidate, and moves offset_ only past a frame that checks out. The bytes passed over are kept
// as stretches, which damaged() returns together with the tail, and recordsLostIn estimates from
// such stretches how many records are gone.
constexpr std::array<std::uint8_t, 4> kMagic = {'N', 'S', 'P', '1'};

void putU32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t getU32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, since a high byte shifted by 24 would not
  // fit a signed int. Reading byte by byte also needs no alignment of p.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Over the length field and the payload, so that a damaged length is caught as well.
std::uint32_t checksum(const std::uint8_t* lengthField, std::span<const std::uint8_t> payload) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, lengthField, 4);
  // zlib takes a 32-bit length; frames stay far below 4 GiB, but feed it in pieces anyway.
  for (std::size_t done = 0; done < payload.size();) {
    const std::size_t piece = std::min<std::size_t>(payload.size() - done, 1u << 30);
    crc = crc32(crc, payload.data() + done, static_cast<uInt>(piece));
    done += piece;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

std::string encodeSpoolFrame(std::span<const std::uint8_t> payload) {
  std::string frame(kMagic.begin(), kMagic.end());
  putU32(frame, static_cast<std::uint32_t>(payload.size()));
  // Points into the frame's own buffer. The checksum is worked out before putU32 starts appending,
  // which may move that buffer; do not use the pointer after that call.
  const auto* lengthField = reinterpret_cast<const std::uint8_t*>(frame.data() + 4);
  putU32(frame, checksum(lengthField, payload));
  frame.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  return frame;
}

std::optional<std::span<const std::uint8_t>> SpoolFrameReader::frameAt(std::size_t offset) const {
  // Needs offset to be at most the size, or the subtraction wraps; next() passes only positions
  // inside the bytes.
  const std::size_t left = bytes_.size() - offset;
  if (left < kSpoolFrameHeaderSize) return std::nullopt;
  const std::uint8_t* header = bytes_.data() + offset;
  if (!std::equal(kMagic.begin(), kMagic.end(), header)) return std::nullopt;
  const std::uint32_t length = getU32(header + 4);
  // The check above keeps this subtraction from wrapping. With 50 bytes left, a length of up to 38
  // is accepted.
  if (length > left - kSpoolFrameHeaderSize) return std::nullopt;
  const std::span<const std::uint8_t> payload =
      bytes_.subspan(offset + kSpoolFrameHeaderSize, length);
  if (checksum(header + 4, payload) != getU32(header + 8)) return std::nullopt;
  return payload;
}

std::optional<std::span<const std::uint8_t>> SpoolFrameReader::next() {
  for (std::size_t at = offset_; at < bytes_.size(); ++at) {
    // Only a magic can start a frame; jump from one candidate to the next.
    const auto* found = std::search(bytes_.data() + at, bytes_.data() + bytes_.size(),
                                    kMagic.begin(), kMagic.end());
    at = static_cast<std::size_t>(found - bytes_.data());
    if (at >= bytes_.size()) break;
    // When the candidate fails, the loop goes on one byte further, not past its claimed length, so
    // a good frame lying inside that range is still found.
    if (std::optional<std::span<const std::uint8_t>> payload = frameAt(at)) {
      if (at > offset_) skippedStretches_.push_back(bytes_.subspan(offset_, at - offset_));
      skipped_ += at - offset_;
      // With offset_ at 100 and a good frame at 130 holding 50 bytes, 30 bytes are recorded as
      // skipped and offset_ becomes 130 + 12 + 50 = 192.
      offset_ = at + kSpoolFrameHeaderSize + payload->size();
      return payload;
    }
  }
  // offset_ stays behind the last good frame, so tailBytes() covers all that follows it.
  return std::nullopt;
}

std::vector<std::span<const std::uint8_t>> SpoolFrameReader::damaged() const {
  std::vector<std::span<const std::uint8_t>> stretches = skippedStretches_;
  // Before next() has returned nothing, this tail also takes in frames not yet read, so walk to
  // the end first.
  if (tailBytes() > 0) stretches.push_back(bytes_.subspan(offset_));
  return stretches;
}

std::uint64_t recordsLostIn(const std::vector<std::span<const std::uint8_t>>& stretches,
                            std::uint64_t goodRecords, std::uint64_t goodBytes) {
  std::uint64_t lost = 0;
  for (const std::span<const std::uint8_t> stretch : stretches) {
    std::uint64_t announced = 0;
    for (auto at = stretch.begin();; at += kMagic.size()) {
      at = std::search(at, stretch.end(), kMagic.begin(), kMagic.end());
      if (at == stretch.end()) break;
      const auto payload = at + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                    kSpoolFrameHeaderSize, stretch.end() - at));
      // The payload is taken to run to the end of the stretch, because the frame's own length may
      // be what was damaged. A header cut short gives an empty payload, which counts as 0.
      announced += spoolBatchCount({payload, stretch.end()}).value_or(0);
    }
    std::uint64_t bySize = 0;
    // Without good frames there is no average to go by, and the division would be by zero. With 10
    // records in 2000 good bytes, a stretch of 500 gives 2.5, rounded to 3.
    if (goodRecords > 0 && goodBytes > 0) {
      bySize = static_cast<std::uint64_t>(
          std::llround(static_cast<double>(stretch.size()) * static_cast<double>(goodRecords) /
                       static_cast<double>(goodBytes)));
    }
    lost += std::max<std::uint64_t>({announced, bySize, 1});
  }
  return lost;
}

}  // namespace nimbrel::store
