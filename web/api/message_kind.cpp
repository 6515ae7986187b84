/*
 * Tells what a raw packet is from its IPv4 header and makes a short label for it. kindOf first
 * asks protocolOf for the protocol, then hands the NGAP bytes or the whole packet to the matching
 * summary function. ngapPayload serves both as the test for NGAP and as the source of its label,
 * so the two cannot disagree. No state is kept between calls, and the spans handed around point
 * into the caller's packet, which must outlive them.
 */
#include "web/api/message_kind.h"

#include <fmt/format.h>

#include "lib/decode/hpack/http2_render.h"
#include "web/api/http2_frames.h"
#include "web/api/protocol_names.h"

namespace nimbrel::web {
namespace {

constexpr std::uint8_t kSctp = 132, kUdp = 17, kTcp = 6;
constexpr std::uint32_t kNgapPayloadProtocol = 60;
// The 16 bytes include the chunk's own type, flags and length, so user data starts 16 bytes after
// the chunk does, not 20.
constexpr std::size_t kSctpCommonHeader = 12, kSctpDataHeader = 16;
constexpr std::size_t kUdpHeader = 8;
constexpr std::uint16_t kPfcpPort = 8805;

// The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20. Zero stands for "no usable header";
// any other result means at least 20 bytes are there, so packet[9] can be read. The length itself
// may still reach past the packet, so callers check their own offsets.
std::size_t ipHeaderLength(std::span<const std::uint8_t> packet) {
  return packet.size() < 20 ? 0 : (packet[0] & 0x0F) * 4u;
}

// Reads just the first two bytes instead of decoding the message. For 0x20 0x15 the choice is
// (0x20 >> 5) & 3 = 1 and the procedure code is 21, giving "NGSetup successfulOutcome".
std::string ngapSummary(std::span<const std::uint8_t> message) {
  if (message.size() < 2) return "NGAP (too short)";
  static constexpr std::array<const char*, 3> kKinds = {"initiatingMessage", "successfulOutcome",
                                                        "unsuccessfulOutcome"};
  const unsigned choice = (message[0] >> 5) & 0x3;  // APER: extension bit, then the 2-bit index
  const std::string_view procedure = ngapProcedureName(message[1]);
  const std::string name =
      procedure.empty() ? fmt::format("procedure {}", message[1]) : std::string(procedure);
  // Two bits can also hold 3, which has no entry in kKinds; the procedure then stands alone.
  if (choice >= kKinds.size()) return name;
  return fmt::format("{} {}", name, kKinds[choice]);
}

std::string pfcpSummary(std::span<const std::uint8_t> packet) {
  // With a 20-byte IP header the PFCP message starts at 28, and its type is the second byte, at
  // 29.
  const std::size_t at = ipHeaderLength(packet) + kUdpHeader;
  if (packet.size() < at + 2) return "PFCP (too short)";
  const std::string_view name = pfcpMessageName(packet[at + 1]);
  return name.empty() ? fmt::format("PFCP message type {}", packet[at + 1]) : std::string(name);
}

std::string http2Summary(std::span<const std::uint8_t> packet) {
  if (const auto block = http2HeaderBlock(packet)) {
    const auto decoder = decode::newMessageDecoder();
    const Http2Fields headers = decodeHeaderFields(*decoder, *block);
    std::string method = "?", path = "?", status;
    for (const auto& [name, value] : headers.fields) {
      if (name == ":method") method = value;
      if (name == ":path") path = value;
      if (name == ":status") status = value;
    }
    // A status marks a response and wins over the request fields. When the block yields neither,
    // control falls through to the list of frame types.
    if (!status.empty()) return status;
    if (headers.decoded && (method != "?" || path != "?")) return method + " " + path;
  }
  std::string names;
  for (const Http2Frame& frame : http2Frames(packet)) {
    if (!names.empty()) names += " ";
    names += http2FrameName(frame.type);
  }
  return names.empty() ? "TCP" : names;
}

}  // namespace

std::string_view protocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::kNgap:
      return "NGAP";
    case Protocol::kPfcp:
      return "PFCP";
    case Protocol::kHttp2:
      return "HTTP/2";
    case Protocol::kOther:
      break;
  }
  return "other";
}

// Walks the SCTP chunks until the first DATA chunk (type 0), which settles the answer: with
// another payload protocol the result is empty, and later chunks are not looked at.
std::span<const std::uint8_t> ngapPayload(std::span<const std::uint8_t> packet) {
  const std::size_t ipHeader = ipHeaderLength(packet);
  if (ipHeader == 0 || packet[9] != kSctp) return {};
  std::size_t at = ipHeader + kSctpCommonHeader;
  while (at + 4 <= packet.size()) {
    const std::size_t length = (std::size_t{packet[at + 2]} << 8) | packet[at + 3];
    // A length counts its own four-byte header, so less is malformed; a zero would also keep the
    // loop on the same chunk for ever.
    if (length < 4) return {};
    if (packet[at] == 0 && length >= kSctpDataHeader && at + kSctpDataHeader <= packet.size()) {
      const std::uint32_t protocol = (std::uint32_t{packet[at + 12]} << 24) |
                                     (std::uint32_t{packet[at + 13]} << 16) |
                                     (std::uint32_t{packet[at + 14]} << 8) | packet[at + 15];
      if (protocol != kNgapPayloadProtocol) return {};
      // A capture may end before the chunk does: a length of 50 with 40 bytes left yields 24 bytes
      // of user data. The check above keeps the subtraction from wrapping.
      const std::size_t end = std::min(packet.size(), at + length);
      return packet.subspan(at + kSctpDataHeader, end - at - kSctpDataHeader);
    }
    // A length of 17 moves on by 20.
    at += (length + 3) & ~std::size_t{3};  // chunks are padded to four bytes
  }
  return {};
}

Protocol protocolOf(std::span<const std::uint8_t> packet) {
  // Must come before packet[9] is read.
  if (ipHeaderLength(packet) == 0) return Protocol::kOther;
  switch (packet[9]) {
    case kSctp:
      return ngapPayload(packet).empty() ? Protocol::kOther : Protocol::kNgap;
    case kUdp: {
      const std::size_t at = ipHeaderLength(packet);
      if (packet.size() < at + kUdpHeader) return Protocol::kOther;
      // Ports are big-endian, source at offset 0 and destination at 2: 0x22 0x65 is 8805.
      const auto port = [&](std::size_t offset) {
        return static_cast<std::uint16_t>((packet[at + offset] << 8) | packet[at + offset + 1]);
      };
      return port(0) == kPfcpPort || port(2) == kPfcpPort ? Protocol::kPfcp : Protocol::kOther;
    }
    case kTcp:
      return Protocol::kHttp2;
    default:
      return Protocol::kOther;
  }
}

MessageKind kindOf(std::span<const std::uint8_t> packet) {
  const Protocol protocol = protocolOf(packet);
  switch (protocol) {
    case Protocol::kNgap:
      return {protocol, ngapSummary(ngapPayload(packet))};
    case Protocol::kPfcp:
      return {protocol, pfcpSummary(packet)};
    case Protocol::kHttp2:
      return {protocol, http2Summary(packet)};
    case Protocol::kOther:
      break;
  }
  // Also reached by SCTP without NGAP ("IP protocol 132") and by UDP on other ports ("IP protocol
  // 17"). The size test guards packet[9].
  return {protocol, packet.size() < 20 ? "not IPv4" : fmt::format("IP protocol {}", packet[9])};
}

}  // namespace nimbrel::web
