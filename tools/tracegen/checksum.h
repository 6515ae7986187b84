// Checksums of the carried packets: the Internet checksum of IPv4, UDP and TCP, and the
// CRC32c of SCTP.
#pragma once

#include <cstdint>
#include <span>

namespace nimbrel::tracegen {

// One's complement sum of 16-bit big-endian words (an odd last byte is padded with zero), not
// yet complemented, so that a pseudo-header and a segment can be summed in parts (every part
// but the last of even length).
std::uint32_t onesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);
// Folds a sum to 16 bits and complements it: the value that goes into a checksum field.
std::uint16_t finishChecksum(std::uint32_t sum);

// CRC32c (Castagnoli) as SCTP uses it, with the initial and final inversion.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

}  // namespace nimbrel::tracegen
