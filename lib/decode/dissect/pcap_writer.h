// Writes one captured IPv4 packet as a one-record capture file (pcap, Linux cooked link type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "lib/global/error.h"

namespace nimbrel::decode {

inline constexpr std::size_t kPcapHeaderBytes = 56;
// The record's length fields are 32 bits wide and count the 16-byte cooked header too.
inline constexpr std::size_t kMaxPcapPacketBytes = std::numeric_limits<std::uint32_t>::max() - 16;

// The bytes of that file, built in memory; length is at most kMaxPcapPacketBytes.
std::vector<std::uint8_t> PcapFileBytes(std::int64_t timestamp, std::size_t length,
                                        std::span<const std::uint8_t> packet);

// Writes a file of 56 + length bytes at path: the pcap global header, one record header whose
// timestamp words hold timestamp's raw 64-bit pattern, the cooked header and the first length
// bytes of packet (zero-padded when packet is shorter). Returns the file system's error.
[[nodiscard]] MaybeError WriteEmptyPcap(const std::string& path, std::int64_t timestamp,
                                        std::size_t length, std::span<const std::uint8_t> packet);

}  // namespace nimbrel::decode
