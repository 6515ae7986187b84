// The flow's actions for one datagram when HTTP/2 header blocks are decoded on their
// connection's table: both decode passes may render the same block, and the table must take it
// once, so the first pass decodes it and the second logs the same line and returns the same
// status without decoding again. Everything else goes to the service's own actions.
#pragma once

#include <cstddef>
#include <optional>

#include "lib/decode/hpack/hpack_connections.h"
#include "lib/wire/receive_buffer.h"
#include "nimbrel/flow/flow_actions.h"

namespace nimbrel {

class Http2ConnectionActions final : public FlowActions {
 public:
  // buffer and n are the datagram's, as the flow gets them; everything lives beyond the flow.
  Http2ConnectionActions(FlowActions& others, decode::HpackConnectionTables& tables,
                         ReceiveView buffer, std::size_t n)
      : others_(others), tables_(tables), buffer_(buffer), n_(n) {}

  int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
    return others_.ngapDataHandle(timestamp, packet);
  }
  int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
    return others_.pfcpDataHandle(timestamp, packet);
  }
  int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                           std::span<const std::uint8_t> payload) override;
  store::InsertResult InsertTraceData(TraceData& record) override {
    return others_.InsertTraceData(record);
  }

 private:
  FlowActions& others_;
  decode::HpackConnectionTables& tables_;
  const ReceiveView buffer_;
  const std::size_t n_;
  std::optional<decode::RenderedBlock> decoded_;  // the first pass's, for the second
};

}  // namespace nimbrel
