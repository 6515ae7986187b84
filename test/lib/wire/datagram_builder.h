// Builds trace datagrams for tests: a well-formed trace datagram by default, with setters for
// every field the parser and the decode passes read, and raw byte setters for broken ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "lib/wire/receive_buffer.h"
#include "lib/wire/trace_format.h"

namespace nimbrel::testing {

class DatagramBuilder {
 public:
  // Flags 0x34 (version 1, protocol type 1, E), TEID 7, trace extension header of length 8 with
  // IMSI "460001234567890", interface type 1, message type 2, direction 0, next type 0, and an
  // IPv4 packet 10.0.0.1:80 -> 10.0.0.2:8080 of protocol 0 with nothing behind its ports.
  DatagramBuilder() {
    byte(kGtpFlagsOffset, kTraceGtpFlags).u32(kTeidOffset, 7);
    byte(kFirstExtensionTypeOffset, kTraceExtensionType)
        .byte(kTraceExtensionLengthOffset, kTraceExtensionUnits)
        .imsi("460001234567890");
    ifType(1).byte(kMsgTypeOffset, 2).byte(kNextExtensionTypeOffset, 0);
    byte(kPacket, 0x45)
        .bytes(kPacket + kIpSourceAddressOffset, {10, 0, 0, 1})
        .bytes(kPacket + kIpDestinationAddressOffset, {10, 0, 0, 2})
        .u16(kPacket + kSourcePortOffset, 80)
        .u16(kPacket + kDestinationPortOffset, 8080);
    size(kPacket + kDestinationPortOffset + 2);
  }

  DatagramBuilder& byte(std::size_t offset, std::uint8_t value) {
    buffer_.at(offset) = value;
    return *this;
  }
  DatagramBuilder& bytes(std::size_t offset, std::span<const std::uint8_t> values) {
    for (std::uint8_t v : values) byte(offset++, v);
    return *this;
  }
  DatagramBuilder& bytes(std::size_t offset, std::initializer_list<std::uint8_t> values) {
    return bytes(offset, std::span<const std::uint8_t>(values.begin(), values.size()));
  }
  DatagramBuilder& u16(std::size_t offset, std::uint16_t value) {
    return bytes(offset, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
  }
  DatagramBuilder& u32(std::size_t offset, std::uint32_t value) {
    return u16(offset, static_cast<std::uint16_t>(value >> 16))
        .u16(offset + 2, static_cast<std::uint16_t>(value));
  }
  // Ends the datagram after n bytes; the bytes past it are zero, as in a receive buffer. Bytes
  // set afterwards past n stay, for tests of what is read past the datagram.
  DatagramBuilder& size(std::size_t n) {
    n_ = n;
    if (n < buffer_.size())
      std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(n), buffer_.end(), 0);
    return *this;
  }

  DatagramBuilder& imsi(std::string_view text) {
    for (std::size_t i = 0; i < kImsiSize; ++i) {
      byte(kImsiOffset + i, i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
    return *this;
  }
  DatagramBuilder& ifType(std::uint8_t type) { return byte(kIfTypeOffset, type); }
  DatagramBuilder& protocol(std::uint8_t number) {
    return byte(kPacket + kIpProtocolOffset, number);
  }

  // An SCTP packet whose DATA chunk carries userData with the protocol identifier's last byte.
  DatagramBuilder& sctp(std::uint8_t protocolId, const std::vector<std::uint8_t>& userData) {
    const auto chunk = static_cast<std::uint16_t>(kSctpDataChunkHeaderSize + userData.size());
    constexpr std::size_t kUserData = kPacket + kSctpUserDataOffset;
    protocol(kIpProtocolSctp)
        .byte(kPacket + kSctpChunkTypeOffset, 0)
        .u16(kPacket + kSctpChunkLengthOffset, chunk)
        .byte(kPacket + kSctpProtocolIdLastByteOffset, protocolId)
        .bytes(kUserData, userData);
    return ipPayloadEnd(kUserData + userData.size());
  }
  // A TCP packet whose payload is a HEADERS frame and, unless data is empty, a DATA frame.
  DatagramBuilder& http2(const std::vector<std::uint8_t>& headerBlock,
                         const std::vector<std::uint8_t>& data = {}) {
    const std::size_t l = headerBlock.size();
    constexpr std::size_t kBlock = kPacket + kHeaderBlockOffset;
    protocol(kIpProtocolTcp)
        .frame(kPacket + kHeadersFrameLengthOffset, l, kHeadersFrame)
        .bytes(kBlock, headerBlock);
    if (data.empty()) return ipPayloadEnd(kBlock + l);
    // The second frame's length bytes follow its first (unread) length byte.
    frame(kBlock + l + 1, data.size(), kDataFrame).bytes(kBlock + l + kHttp2FrameHeaderSize, data);
    return ipPayloadEnd(kBlock + l + kHttp2FrameHeaderSize + data.size());
  }
  // A UDP packet carrying message.
  DatagramBuilder& udp(const std::vector<std::uint8_t>& message) {
    protocol(kIpProtocolUdp)
        .u16(kPacket + kUdpLengthOffset,
             static_cast<std::uint16_t>(kUdpHeaderSize + message.size()))
        .bytes(kPacket + kUdpPayloadOffset, message);
    return ipPayloadEnd(kPacket + kUdpPayloadOffset + message.size());
  }

  ReceiveView view() const { return ReceiveView(buffer_); }
  std::size_t n() const { return n_; }
  // The datagram's bytes from offset to its end.
  std::vector<std::uint8_t> from(std::size_t offset) const {
    return {buffer_.begin() + static_cast<std::ptrdiff_t>(offset),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n_)};
  }

 private:
  static constexpr std::size_t kPacket = kTraceFramingSize;
  static constexpr std::size_t kUdpHeaderSize = kUdpPayloadOffset - kSourcePortOffset;
  // Frame types, not read by the service; each follows its frame's length.
  static constexpr std::uint8_t kHeadersFrame = 1;
  static constexpr std::uint8_t kDataFrame = 0;
  static constexpr std::size_t kFrameTypeAfterLength = 2;

  // An HTTP/2 frame header's last two length bytes at lengthAt, then its type.
  DatagramBuilder& frame(std::size_t lengthAt, std::size_t length, std::uint8_t type) {
    return u16(lengthAt, static_cast<std::uint16_t>(length))
        .byte(lengthAt + kFrameTypeAfterLength, type);
  }
  // Ends the datagram at end and sets the IPv4 total length to match.
  DatagramBuilder& ipPayloadEnd(std::size_t end) {
    return u16(kPacket + kIpTotalLengthOffset, static_cast<std::uint16_t>(end - kPacket)).size(end);
  }

  ReceiveBuffer buffer_{};
  std::size_t n_ = 0;
};

// n bytes counting up from first, wrapping at 256.
inline std::vector<std::uint8_t> countingBytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace nimbrel::testing
