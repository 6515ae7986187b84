// The service's datagram handler, wired to the stations that main chose from the configuration:
// the first reader of every received datagram.
#pragma once

#include <cstddef>

#include "lib/wire/receive_buffer.h"
#include "nimbrel/flow/flow_actions.h"

namespace nimbrel::store {
class BatchStore;
}
namespace nimbrel::decode {
class HpackConnectionTables;
class ResidentDissectors;
}  // namespace nimbrel::decode

namespace nimbrel {

// Which station does each step, beyond the defaults. Each one given lives for the whole process:
// workers may still use it while the process exits.
struct Stations {
  // Batch mode: records go to this store, which owns their failures (the spool); null: each
  // record is inserted over a connection of its own.
  store::BatchStore* batchStore = nullptr;
  // Resident mode: NGAP and PFCP go to these processes; null: a tshark run per message.
  decode::ResidentDissectors* residentDissectors = nullptr;
  // HTTP/2 header blocks decoded on one table per connection and direction; null: a fresh table
  // per block.
  decode::HpackConnectionTables* connectionTables = nullptr;
};

// The decoders and the insert of the chosen stations.
class ServiceFlowActions final : public FlowActions {
 public:
  explicit ServiceFlowActions(const Stations& stations) : stations_(stations) {}
  int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override;
  int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override;
  int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                           std::span<const std::uint8_t> payload) override;
  store::InsertResult InsertTraceData(TraceData& record) override;

 private:
  const Stations stations_;
};

class Service {
 public:
  explicit Service(const Stations& stations) : stations_(stations), actions_(stations) {}

  // Handles one received datagram of n bytes (0 to 2048): drops it unless it is a GTP-U packet
  // with the E flag, makes a TraceData of a trace datagram and runs the decode-and-store flow on
  // it, then walks the extension header chain. Returns when the handling has ended. Safe to call
  // from many workers at once.
  void gtpuHandler(ReceiveView buffer, std::size_t n);

  const Stations& stations() const { return stations_; }

 private:
  const Stations stations_;
  ServiceFlowActions actions_;
};

}  // namespace nimbrel
