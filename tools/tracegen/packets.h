// Builders of carried IPv4 packets as the service reads them: a 20-byte IPv4 header, then SCTP
// with one DATA chunk, UDP, or TCP with a 32-byte header; checksums are filled in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel::tracegen {

using Ipv4Address = std::array<std::uint8_t, 4>;

struct Endpoints {
  Ipv4Address source{};
  Ipv4Address destination{};
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
};

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolSctp = 132;
inline constexpr std::size_t kIpv4HeaderBytes = 20;
inline constexpr std::size_t kTcpHeaderBytes = 32;  // 20 bytes and the timestamps option

// An IPv4 packet (no options, DF set, TTL 64) around transport, with its header checksum.
std::vector<std::uint8_t> ipv4Packet(std::uint8_t protocol, const Endpoints& endpoints,
                                     std::span<const std::uint8_t> transport);

// SCTP common header (with its CRC32c) and one DATA chunk holding the whole message on stream 0:
// chunk length 16 + user data, padded to a multiple of 4.
std::vector<std::uint8_t> sctpDataPacket(const Endpoints& endpoints, std::uint32_t ppid,
                                         std::span<const std::uint8_t> userData);

std::vector<std::uint8_t> udpPacket(const Endpoints& endpoints,
                                    std::span<const std::uint8_t> payload);

// TCP with PSH and ACK and a 32-byte header: NOP, NOP and the timestamps option. A connection's
// next segment in the same direction has the sequence number plus the payload's length.
std::vector<std::uint8_t> tcpPacket(const Endpoints& endpoints,
                                    std::span<const std::uint8_t> payload,
                                    std::uint32_t sequence = 1000);

inline constexpr std::uint8_t kHttp2Data = 0x0;
inline constexpr std::uint8_t kHttp2Headers = 0x1;
inline constexpr std::uint8_t kHttp2EndStream = 0x1;
inline constexpr std::uint8_t kHttp2EndHeaders = 0x4;

// One HTTP/2 frame: 24-bit length, type, flags, stream identifier, payload (at most 2^24 - 1).
std::vector<std::uint8_t> http2Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                                     std::span<const std::uint8_t> payload);

}  // namespace nimbrel::tracegen
