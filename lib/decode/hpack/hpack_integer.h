// The HPACK integer representation (RFC 7541 section 5.1): an N-bit prefix and, when the prefix
// is all ones, continuation bytes of seven bits each, least significant group first.
#pragma once

#include <cstdint>

namespace nimbrel::decode {

// More continuation bytes than this are refused, as a peer sending them is either broken or
// trying to make us loop; nine groups of seven bits reach 2^63, plenty for any length or index.
inline constexpr int kHpackMaxContinuationBytes = 9;

// Nine groups of seven bits on top of an 8-bit prefix still fit in 64 bits, so the sum below
// cannot overflow; the caller checks the value against its own limit (index, length, size).
static_assert(7 * kHpackMaxContinuationBytes < 64 &&
              (std::uint64_t{1} << (7 * kHpackMaxContinuationBytes)) - 1 <= UINT64_MAX - 0xFF);

enum class IntegerStatus : std::uint8_t { kDone, kNeedMore, kOverflow };

// Reads one integer whose prefix is the low prefixBits (1..8) of *p; p < end on entry. On kDone
// p is moved past the integer; otherwise p is left where it was.
inline IntegerStatus readHpackInteger(const std::uint8_t*& p, const std::uint8_t* end,
                                      int prefixBits, std::uint64_t& value) {
  const std::uint64_t prefixMax = (std::uint64_t{1} << prefixBits) - 1;
  std::uint64_t result = *p & prefixMax;
  if (result < prefixMax) {
    ++p;
    value = result;
    return IntegerStatus::kDone;
  }
  const std::uint8_t* q = p + 1;
  for (int count = 0; count < kHpackMaxContinuationBytes; ++count) {
    if (q == end) return IntegerStatus::kNeedMore;
    const std::uint8_t byte = *q++;
    result += std::uint64_t{byte & 0x7Fu} << (7 * count);
    if ((byte & 0x80u) == 0) {
      p = q;
      value = result;
      return IntegerStatus::kDone;
    }
  }
  return IntegerStatus::kOverflow;
}

}  // namespace nimbrel::decode
