/*
 * Builds packets from the inside out: a transport builder fills a zeroed header, appends the
 * payload, computes the checksum over both and hands the result to ipv4Packet(), which puts the IP
 * header in front. A checksum is computed while its own field is still zero, so other changes to
 * the covered bytes must come before it. http2Frame() stands apart; its frames can be joined and
 * passed to tcpPacket() as payload. Lengths go into 16-bit fields, so callers must keep the whole
 * packet within 65535 bytes.
 */
#include "tools/tracegen/packets.h"

#include "tools/tracegen/checksum.h"

namespace nimbrel::tracegen {
namespace {

// Writes big-endian over bytes that must already exist; it doesn't grow the vector. Bits above the
// low 16 are dropped.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  put16(out, at, value >> 16);
  put16(out, at + 2, value & 0xFFFF);
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The sum of the IPv4 pseudo-header that UDP and TCP checksums cover.
std::uint32_t pseudoHeaderSum(const Endpoints& endpoints, std::uint8_t protocol,
                              std::size_t length) {
  // Source at 0, destination at 4, a zero byte at 8, protocol at 9, length at 10. Its even size
  // lets the sum be carried on into the segment.
  std::vector<std::uint8_t> pseudo(12, 0);
  std::copy(endpoints.source.begin(), endpoints.source.end(), pseudo.begin());
  std::copy(endpoints.destination.begin(), endpoints.destination.end(), pseudo.begin() + 4);
  pseudo[9] = protocol;
  put16(pseudo, 10, static_cast<std::uint32_t>(length));
  return onesComplementSum(pseudo);
}

}  // namespace

std::vector<std::uint8_t> ipv4Packet(std::uint8_t protocol, const Endpoints& endpoints,
                                     std::span<const std::uint8_t> transport) {
  std::vector<std::uint8_t> out(kIpv4HeaderBytes, 0);
  out[0] = 0x45;  // version 4, 5 words of header
  put16(out, 2, static_cast<std::uint32_t>(kIpv4HeaderBytes + transport.size()));
  put16(out, 4, 0x1234);  // identification
  out[6] = 0x40;          // don't fragment
  out[8] = 64;            // time to live
  out[9] = protocol;
  std::copy(endpoints.source.begin(), endpoints.source.end(), out.begin() + 12);
  std::copy(endpoints.destination.begin(), endpoints.destination.end(), out.begin() + 16);
  // Covers the header alone, so it runs before the transport is appended and after the other
  // header fields are set.
  put16(out, 10, finishChecksum(onesComplementSum(out)));
  append(out, transport);
  return out;
}

std::vector<std::uint8_t> sctpDataPacket(const Endpoints& endpoints, std::uint32_t ppid,
                                         std::span<const std::uint8_t> userData) {
  // Counts the 16 bytes of chunk header and the user data, but neither the 12-byte common header
  // nor the padding. The 44-byte NGAP sample gives 60.
  const std::size_t chunkLength = 16 + userData.size();
  std::vector<std::uint8_t> sctp(12 + 16, 0);
  put16(sctp, 0, endpoints.sourcePort);
  put16(sctp, 2, endpoints.destinationPort);
  put32(sctp, 4, 0x5eb6fdc0);  // verification tag
  sctp[12] = 0;                // chunk type DATA
  sctp[13] = 0x03;             // beginning and end of a whole message
  put16(sctp, 14, static_cast<std::uint32_t>(chunkLength));
  put32(sctp, 16, 1);  // TSN; stream identifier and sequence number stay 0
  put32(sctp, 24, ppid);
  append(sctp, userData);
  // The outer remainder turns a padding of 4 into 0. With 45 bytes of data the chunk length is 61
  // and 3 zero bytes follow; with 44 it is 60 and none do. The CRC covers the padding, so this
  // must come first.
  sctp.resize(sctp.size() + (4 - chunkLength % 4) % 4, 0);
  // The CRC32c goes into the header least significant byte first, as RFC 9260 Appendix A has it.
  const std::uint32_t crc = crc32c(sctp);
  for (int i = 0; i < 4; ++i) sctp[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return ipv4Packet(kProtocolSctp, endpoints, sctp);
}

std::vector<std::uint8_t> udpPacket(const Endpoints& endpoints,
                                    std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> udp(8, 0);
  put16(udp, 0, endpoints.sourcePort);
  put16(udp, 2, endpoints.destinationPort);
  // The payload isn't appended yet, so udp.size() is still the 8 header bytes; the 16-byte PFCP
  // sample gives 24.
  put16(udp, 4, static_cast<std::uint32_t>(udp.size() + payload.size()));
  append(udp, payload);
  std::uint16_t checksum =
      finishChecksum(onesComplementSum(udp, pseudoHeaderSum(endpoints, kProtocolUdp, udp.size())));
  // Both 0 and 0xFFFF stand for zero in one's complement, so the receiver's check still works out.
  put16(udp, 6, checksum == 0 ? 0xFFFF : checksum);  // 0 would mean "no checksum"
  return ipv4Packet(kProtocolUdp, endpoints, udp);
}

std::vector<std::uint8_t> tcpPacket(const Endpoints& endpoints,
                                    std::span<const std::uint8_t> payload, std::uint32_t sequence) {
  std::vector<std::uint8_t> tcp(kTcpHeaderBytes, 0);
  put16(tcp, 0, endpoints.sourcePort);
  put16(tcp, 2, endpoints.destinationPort);
  put32(tcp, 4, sequence);
  put32(tcp, 8, 2000);  // acknowledgement number
  // The header length in 32-bit words sits in the upper four bits: 32 / 4 = 8, stored as 0x80.
  tcp[12] = kTcpHeaderBytes / 4 << 4;
  tcp[13] = 0x18;          // PSH, ACK
  put16(tcp, 14, 0xFFFF);  // window
  // Two NOPs bring the 10-byte option to 12, which fills the 32-byte header and puts the
  // timestamps on 4-byte boundaries.
  tcp[20] = 1;             // NOP
  tcp[21] = 1;             // NOP
  tcp[22] = 8;             // timestamps option, 10 bytes
  tcp[23] = 10;
  put32(tcp, 24, 100);  // TSval
  put32(tcp, 28, 50);   // TSecr
  append(tcp, payload);
  // A result of 0 is stored as it is, since TCP has no "no checksum" value.
  put16(
      tcp, 16,
      finishChecksum(onesComplementSum(tcp, pseudoHeaderSum(endpoints, kProtocolTcp, tcp.size()))));
  return ipv4Packet(kProtocolTcp, endpoints, tcp);
}

std::vector<std::uint8_t> http2Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                                     std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame(9, 0);
  const auto length = static_cast<std::uint32_t>(payload.size());
  // The length leaves out the 9 header bytes. It is written as the top byte and then the low 16
  // bits: 70000 becomes 01 11 70.
  frame[0] = static_cast<std::uint8_t>(length >> 16);
  put16(frame, 1, length & 0xFFFF);
  frame[3] = type;
  frame[4] = flags;
  // The top bit is reserved and is not part of the stream identifier, so it is cleared.
  put32(frame, 5, stream & 0x7FFFFFFF);
  append(frame, payload);
  return frame;
}

}  // namespace nimbrel::tracegen
