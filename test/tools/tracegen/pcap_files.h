// Capture files for tests: written through libpcap, or read back byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nimbrel::testing {

using Bytes = std::vector<std::uint8_t>;

// Writes records as a pcap file of linkType (a DLT_ value); false when libpcap fails.
bool writePcap(const std::string& path, int linkType, const std::vector<Bytes>& records);

// A Linux cooked capture v1 header (16 bytes: sent by us, Ethernet, protocol) and the packet.
Bytes cookedRecord(std::span<const std::uint8_t> packet, std::uint16_t protocol = 0x0800);

// The whole content of a file; empty when it cannot be read.
Bytes readFile(const std::string& path);

}  // namespace nimbrel::testing
