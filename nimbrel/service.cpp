// The service's wiring: every received datagram goes through the flow with the service's actions,
// the dissector runs, the HTTP/2 rendering and the database insert.
#include "nimbrel/service.h"

#include <memory>
#include <thread>

#include "lib/dborm/batch_store.h"
#include "lib/dborm/db_client.h"
#include "nimbrel/decode/dissector.h"
#include "nimbrel/decode/hpack_connections.h"
#include "nimbrel/decode/http2_render.h"
#include "nimbrel/decode/resident_dissector.h"
#include "nimbrel/flow.h"
#include "nimbrel/flow_actions.h"
#include "nimbrel/http2_connection_actions.h"

namespace nimbrel {
namespace {

// Set once before the intake starts, then only read.
dborm::BatchStore* batchStore = nullptr;
// Set once before the intake starts; never destroyed, as workers may still decode at exit.
decode::HpackConnectionTables* connectionTables = nullptr;

class ServiceFlowActions final : public FlowActions {
 public:
  int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
    if (resident) return decode::residentNgapDataHandle(*resident, timestamp, packet);
    return decode::ngapDataHandle(timestamp, packet);
  }
  int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
    if (resident) return decode::residentPfcpDataHandle(*resident, timestamp, packet);
    return decode::pfcpDataHandle(timestamp, packet);
  }
  int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                           std::span<const std::uint8_t> payload) override {
    return decode::httpHeaderDataHandle(headerBlock, payload);
  }
  dborm::InsertResult InsertTraceData(dborm::TraceData& record) override {
    if (batchStore == nullptr) return dborm::InsertTraceData(record);
    batchStore->add(record);
    return {1, std::nullopt};
  }

  // Set once before the workers start; the processes live as long as the service.
  decode::ResidentDissectors* resident = nullptr;
};

// Shared by every worker.
ServiceFlowActions& serviceFlowActions() {
  static ServiceFlowActions actions;
  return actions;
}

}  // namespace

void useBatchStore(dborm::BatchStore& store) { batchStore = &store; }

void gtpuHandler(ReceiveView buffer, std::size_t n) {
  if (connectionTables == nullptr) {
    handleDatagram(buffer, n, serviceFlowActions());
    return;
  }
  Http2ConnectionActions actions(serviceFlowActions(), *connectionTables, buffer, n);
  handleDatagram(buffer, n, actions);
}

void UseResidentDissectors(std::chrono::seconds timeout) {
  // Beyond this the limit would overflow the clock; nobody waits that long anyway.
  constexpr std::chrono::seconds kLongestLimit{std::int64_t{1'000'000'000}};
  if (timeout > kLongestLimit) timeout = std::chrono::seconds::zero();
  // One process per processor: a dissection keeps its processor busy from start to end.
  serviceFlowActions().resident = new decode::ResidentDissectors(
      decode::kResidentDissectorProgram, std::thread::hardware_concurrency(), timeout);
}

void UseHpackConnectionTables(const decode::ConnectionTableLimits& limits) {
  connectionTables = new decode::HpackConnectionTables(limits);
}

}  // namespace nimbrel
