/*
 * Computes the 16-bit ones' complement checksum in two steps, a running sum that can be carried
 * across several spans and a final complement, and separately a table-driven CRC-32C.
 */
#include "tools/tracegen/checksum.h"

#include <array>

namespace nimbrel::tracegen {

std::uint32_t onesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  }
  // An odd last byte counts as the high half of a word, 0xAB as 0xAB00, so only the last span of a
  // chained sum may have odd length.
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
  // Fold as we go so that long segments cannot overflow the 32-bit accumulator.
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// A sum of 0x1FFFE folds to 0xFFFF and gives 0.
std::uint16_t finishChecksum(std::uint32_t sum) {
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

namespace {

constexpr std::array<std::uint32_t, 256> makeCrc32cTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32cTable = makeCrc32cTable();

}  // namespace

// Starts from all ones and inverts at the end, so empty input gives 0.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) crc = kCrc32cTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace nimbrel::tracegen
