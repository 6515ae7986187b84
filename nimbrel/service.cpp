// The service's wiring: every received datagram goes through the flow with the service's actions,
// the dissector runs, the HTTP/2 rendering and the database insert.
#include "nimbrel/service.h"

#include "lib/dborm/db_client.h"
#include "nimbrel/decode/dissector.h"
#include "nimbrel/decode/http2_render.h"
#include "nimbrel/flow.h"
#include "nimbrel/flow_actions.h"

namespace nimbrel {
namespace {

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
    return dborm::InsertTraceData(record);
  }
};

// Stateless, shared by every worker.
FlowActions& serviceFlowActions() {
  static ServiceFlowActions actions;
  return actions;
}

}  // namespace

void gtpuHandler(ReceiveView buffer, std::size_t n) {
  handleDatagram(buffer, n, serviceFlowActions());
}

}  // namespace nimbrel
