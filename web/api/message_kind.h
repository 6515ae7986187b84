// What a stored message is, read from its carried IPv4 packet: the protocol and a one-line
// summary naming the message, as a ladder arrow's label.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::web {

enum class Protocol { kNgap, kPfcp, kHttp2, kOther };

std::string_view protocolName(Protocol protocol);  // "NGAP", "PFCP", "HTTP/2", "other"

// SCTP whose first DATA chunk carries payload protocol 60 is NGAP, UDP to or from port 8805 is
// PFCP, TCP is HTTP/2.
Protocol protocolOf(std::span<const std::uint8_t> packet);

struct MessageKind {
  Protocol protocol = Protocol::kOther;
  std::string summary;
};

// NGAP: "<procedure> <initiatingMessage|successfulOutcome|unsuccessfulOutcome>"; PFCP: the
// message type's name; HTTP/2: "<method> <path>" or "<status>" of the first HEADERS frame,
// decoded on a fresh table (fields only an earlier block could give read as "?"), or the frame
// types when there is none. A packet too short to tell says so.
MessageKind kindOf(std::span<const std::uint8_t> packet);

// The NGAP message of the packet: the user data of its first DATA chunk with protocol 60.
std::span<const std::uint8_t> ngapPayload(std::span<const std::uint8_t> packet);

}  // namespace nimbrel::web
