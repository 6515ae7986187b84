// One direction of an HTTP/2 connection: the segments it sends, numbered on.
#include "test/support/http2_peer.h"

namespace nimbrel::testing {

// END_STREAM is set only on the DATA frame, so with an empty body the segment leaves the stream
// open.
std::vector<std::uint8_t> Http2Peer::segment(std::uint32_t stream,
                                             std::span<const std::uint8_t> block,
                                             std::string_view body) {
  std::vector<std::uint8_t> frames =
      tracegen::http2Frame(tracegen::kHttp2Headers, tracegen::kHttp2EndHeaders, stream, block);
  if (!body.empty()) {
    const std::vector<std::uint8_t> data =
        tracegen::http2Frame(tracegen::kHttp2Data, tracegen::kHttp2EndStream, stream,
                             {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    frames.insert(frames.end(), data.begin(), data.end());
  }
  return packet(frames);
}

std::vector<std::uint8_t> Http2Peer::packet(std::span<const std::uint8_t> frames) {
  std::vector<std::uint8_t> packet = tracegen::tcpPacket(endpoints_, frames, nextSequence_);
  // The next segment starts where this one ends: 50 bytes sent at 1000 make it 1050. Unsigned
  // arithmetic wraps past 2^32 as TCP sequence numbers do. Packets therefore have to be built in
  // the order they are meant to be sent.
  nextSequence_ += static_cast<std::uint32_t>(frames.size());
  return packet;
}

ConnectionKey Http2Peer::connection() const {
  auto address = [](const tracegen::Ipv4Address& a) {
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) |
           a[3];
  };
  return {address(endpoints_.source), address(endpoints_.destination), endpoints_.sourcePort,
          endpoints_.destinationPort};
}

}  // namespace nimbrel::testing
