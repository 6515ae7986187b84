// The trace datagram's format, the one place that names its offsets, widths and type bytes: a
// GTP-U header whose first extension header is the trace extension header (44 bytes in all), then
// the carried IPv4 packet. The parser, the decode passes, tracegen and the tests' datagram
// builder all read it from here. Multi-byte fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel {

// Offsets from the first byte of the datagram (the UDP payload).
inline constexpr std::size_t kGtpFlagsOffset = 0;
inline constexpr std::uint8_t kExtensionFlag = 0x04;  // E: an extension header follows
// Version 1, protocol type GTP and E: the flags tracegen sends.
inline constexpr std::uint8_t kTraceGtpFlags = 0x34;
inline constexpr std::size_t kGtpMessageTypeOffset = 1;
inline constexpr std::uint8_t kGtpMessageTypeGpdu = 0xFF;
// The GTP-U length field counts the bytes after the first 8 of the header.
inline constexpr std::size_t kGtpLengthOffset = 2;
inline constexpr std::size_t kGtpLengthWidth = 2;
inline constexpr std::size_t kGtpLengthExcludes = 8;
inline constexpr std::size_t kTeidOffset = 4;  // the trace task
inline constexpr std::size_t kTeidWidth = 4;
// The first extension header's type; also where the extension header chain walk starts.
inline constexpr std::size_t kFirstExtensionTypeOffset = 11;
inline constexpr std::uint8_t kTraceExtensionType = 0xFE;
// The trace extension header's length in 4-byte units: 8 for its 32 bytes, 12 to 43.
inline constexpr std::size_t kTraceExtensionLengthOffset = 12;
inline constexpr std::uint8_t kTraceExtensionUnits = 8;
inline constexpr std::size_t kImsiOffset = 13;
inline constexpr std::size_t kImsiSize = 15;  // text bytes as sent, zero-padded
inline constexpr std::size_t kIfTypeOffset = 28;
inline constexpr std::size_t kMsgTypeOffset = 29;
inline constexpr std::size_t kDirectionOffset = 30;
// The timestamp begins at the direction byte, which is thus its most significant byte.
inline constexpr std::size_t kTimestampOffset = 30;
inline constexpr std::size_t kTimestampWidth = 8;
// Bytes 13 to 30 (IMSI to direction), as the "ext info" debug line shows them.
inline constexpr std::size_t kContextBytesSize = 18;
// The next extension header's type after the trace extension header; 0: none.
inline constexpr std::size_t kNextExtensionTypeOffset = 43;
// The GTP-U header with the trace extension header: the carried IPv4 packet starts here.
inline constexpr std::size_t kTraceFramingSize = 44;

// Offsets inside the carried packet, from its first byte: a 20-byte IPv4 header (version and
// header length not read), then the transport header, which begins with the two ports.
inline constexpr std::size_t kIpTotalLengthOffset = 2;
inline constexpr std::size_t kIpProtocolOffset = 9;
inline constexpr std::size_t kIpSourceAddressOffset = 12;
inline constexpr std::size_t kIpDestinationAddressOffset = 16;
inline constexpr std::size_t kIpAddressSize = 4;
inline constexpr std::size_t kSourcePortOffset = 20;
inline constexpr std::size_t kDestinationPortOffset = 22;
// IPv4 protocol numbers that choose the first decode pass.
inline constexpr std::uint8_t kIpProtocolTcp = 6;
inline constexpr std::uint8_t kIpProtocolUdp = 17;
inline constexpr std::uint8_t kIpProtocolSctp = 132;

// SCTP: the 12-byte common header, then the first chunk, taken as a DATA chunk whose 16-byte
// header ends in the payload protocol identifier.
inline constexpr std::size_t kSctpChunkTypeOffset = 32;  // not read; a DATA chunk's is 0
inline constexpr std::size_t kSctpChunkLengthOffset = 34;
inline constexpr std::size_t kSctpProtocolIdLastByteOffset = 47;
inline constexpr std::size_t kSctpUserDataOffset = 48;
inline constexpr std::uint16_t kSctpDataChunkHeaderSize = 16;
// Peers bundle chunks: a SACK or another control chunk may come before the DATA chunk. Every
// chunk starts with its type and its length (which counts the 4-byte type-flags-length header)
// and is padded to a multiple of 4 bytes.
inline constexpr std::uint8_t kSctpDataChunkType = 0;
inline constexpr std::size_t kSctpChunkHeaderSize = 4;
inline constexpr std::size_t kSctpChunkPadding = 4;
// Inside a DATA chunk, from its first byte.
inline constexpr std::size_t kSctpChunkLengthInChunk = 2;
inline constexpr std::size_t kSctpProtocolIdLastByteInChunk = 15;
// The last byte of the SCTP payload protocol identifier of NGAP.
inline constexpr std::uint8_t kNgapProtocolId = 60;
// UDP: the 8-byte header, then the PFCP message.
inline constexpr std::size_t kUdpLengthOffset = 24;
inline constexpr std::size_t kUdpPayloadOffset = 28;
// TCP: a 32-byte header (its data offset not read), then the HTTP/2 frames, each behind a 9-byte
// frame header of which only the last two of the three length bytes are read.
inline constexpr std::size_t kTcpSequenceOffset = 24;
inline constexpr std::uint16_t kIpAndTcpHeaderSize = 52;
inline constexpr std::size_t kHttp2FrameHeaderSize = 9;
inline constexpr std::size_t kHeadersFrameLengthOffset = 53;
inline constexpr std::size_t kHeaderBlockOffset = 61;

// Interface types that choose the second decode pass: NGAP for 1 and 2, PFCP for 4, HTTP/2 for
// any other (tracegen sends 0).
inline constexpr std::uint8_t kIfTypeNgap1 = 1;
inline constexpr std::uint8_t kIfTypeNgap2 = 2;
inline constexpr std::uint8_t kIfTypePfcp = 4;
inline constexpr std::uint8_t kIfTypeHttp2 = 0;

}  // namespace nimbrel
