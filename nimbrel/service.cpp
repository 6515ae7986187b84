// The service's wiring: every received datagram goes through the flow with the service's actions,
// the dissector runs, the HTTP/2 rendering and the database insert.
#include "nimbrel/service.h"

#include "lib/dborm/db_client.h"
#include "lib/dborm/batch_store.h"
#include "nimbrel/decode/dissector.h"
#include "nimbrel/decode/http2_render.h"
#include "nimbrel/flow.h"
#include "nimbrel/flow_actions.h"

namespace nimbrel {
namespace {

// Set once before the intake starts, then only read.
dborm::BatchStore* batchStore = nullptr;

class ServiceFlowActions final : public FlowActions {
 public:
  int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
    return decode::ngapDataHandle(timestamp, packet);
  }
  int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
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
};

// Stateless, shared by every worker.
FlowActions& serviceFlowActions() {
  static ServiceFlowActions actions;
  return actions;
}

}  // namespace

void useBatchStore(dborm::BatchStore& store) { batchStore = &store; }

void gtpuHandler(ReceiveView buffer, std::size_t n) {
  handleDatagram(buffer, n, serviceFlowActions());
}

}  // namespace nimbrel
