// A small IPv4 packet carrying NGAP as the network would deliver it, for tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace nimbrel::testing {

// NGAP NGSetupFailure (cause misc: unspecified), aligned PER:
//   40        unsuccessfulOutcome
//   15 00     procedure code 21 (NGSetup), criticality reject
//   08        length of the value
//   00 00 01  NGSetupFailure, one IE
//   00 0f 40  IE id 15 (Cause), criticality ignore
//   01 8a     length 1, Cause misc (4), unspecified (5)
inline const std::vector<std::uint8_t> kNgSetupFailure = {0x40, 0x15, 0x00, 0x08, 0x00, 0x00,
                                                          0x01, 0x00, 0x0f, 0x40, 0x01, 0x8a};

// IPv4 10.0.0.1 -> 10.0.0.2, SCTP port 38412 both ways, one DATA chunk with payload protocol
// identifier 60 (NGAP) holding payload. Checksums stay zero: tshark does not verify them unless
// asked to.
inline std::vector<std::uint8_t> NgapOverSctp(const std::vector<std::uint8_t>& payload) {
  const std::size_t chunkLength = 16 + payload.size();
  const std::size_t padding = (4 - chunkLength % 4) % 4;
  const std::size_t total = 20 + 12 + chunkLength + padding;
  const std::uint8_t headers[48] = {
      // IPv4: version 4, header 20 bytes, total length, id 1, don't fragment, TTL 64, SCTP.
      0x45, 0x00, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0x00,
      0x01, 0x40, 0x00, 64, 132, 0x00, 0x00, 10, 0, 0, 1, 10, 0, 0, 2,
      // SCTP common header: ports 38412, verification tag, checksum.
      0x96, 0x0c, 0x96, 0x0c, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00,
      // DATA chunk: type 0, flags B|E, length, TSN 1, stream 0, sequence 0, PPID 60.
      0x00, 0x03, static_cast<std::uint8_t>(chunkLength >> 8),
      static_cast<std::uint8_t>(chunkLength), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 60};
  std::vector<std::uint8_t> packet(total, 0);  // zeros pad the chunk to a multiple of four
  std::copy(std::begin(headers), std::end(headers), packet.begin());
  std::copy(payload.begin(), payload.end(), packet.begin() + sizeof headers);
  return packet;
}

}  // namespace nimbrel::testing
