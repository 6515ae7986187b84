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

#include "nimbrel/receive_buffer.h"

namespace nimbrel::testing {

class DatagramBuilder {
 public:
  // Flags 0x34 (version 1, protocol type 1, E), TEID 7, trace extension header of length 8 with
  // IMSI "460001234567890", interface type 1, message type 2, direction 0, next type 0, and an
  // IPv4 packet 10.0.0.1:80 -> 10.0.0.2:8080 of protocol 0 with nothing behind its ports.
  DatagramBuilder() {
    byte(0, 0x34).u32(4, 7).byte(11, 0xFE).byte(12, 8).imsi("460001234567890");
    ifType(1).byte(29, 2).byte(43, 0);
    byte(44, 0x45).bytes(56, {10, 0, 0, 1}).bytes(60, {10, 0, 0, 2}).u16(64, 80).u16(66, 8080);
    size(68);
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
    for (std::size_t i = 0; i < 15; ++i) {
      byte(13 + i, i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
    return *this;
  }
  DatagramBuilder& ifType(std::uint8_t type) { return byte(28, type); }
  DatagramBuilder& protocol(std::uint8_t number) { return byte(53, number); }

  // An SCTP packet whose DATA chunk carries userData with the protocol identifier's last byte.
  DatagramBuilder& sctp(std::uint8_t protocolId, const std::vector<std::uint8_t>& userData) {
    const auto chunk = static_cast<std::uint16_t>(16 + userData.size());
    protocol(132).byte(76, 0).u16(78, chunk).byte(91, protocolId).bytes(92, userData);
    return ipPayloadEnd(92 + userData.size());
  }
  // A TCP packet whose payload is a HEADERS frame and, unless data is empty, a DATA frame.
  DatagramBuilder& http2(const std::vector<std::uint8_t>& headerBlock,
                         const std::vector<std::uint8_t>& data = {}) {
    const std::size_t l = headerBlock.size();
    protocol(6).u16(97, static_cast<std::uint16_t>(l)).byte(99, 1).bytes(105, headerBlock);
    if (data.empty()) return ipPayloadEnd(105 + l);
    u16(106 + l, static_cast<std::uint16_t>(data.size())).byte(108 + l, 0).bytes(114 + l, data);
    return ipPayloadEnd(114 + l + data.size());
  }
  // A UDP packet carrying message.
  DatagramBuilder& udp(const std::vector<std::uint8_t>& message) {
    protocol(17).u16(68, static_cast<std::uint16_t>(8 + message.size())).bytes(72, message);
    return ipPayloadEnd(72 + message.size());
  }

  ReceiveView view() const { return ReceiveView(buffer_); }
  std::size_t n() const { return n_; }
  // The datagram's bytes from offset to its end.
  std::vector<std::uint8_t> from(std::size_t offset) const {
    return {buffer_.begin() + static_cast<std::ptrdiff_t>(offset),
            buffer_.begin() + static_cast<std::ptrdiff_t>(n_)};
  }

 private:
  // Ends the datagram at end and sets the IPv4 total length to match.
  DatagramBuilder& ipPayloadEnd(std::size_t end) {
    return u16(46, static_cast<std::uint16_t>(end - 44)).size(end);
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
