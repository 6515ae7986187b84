// The flow's actions as the service runs them: the dissector runs, the HTTP/2 rendering and the
// database insert.
#include "nimbrel/flow_actions.h"

#include "lib/dborm/batch_store.h"
#include "nimbrel/decode/dissector.h"
#include "nimbrel/decode/http2_render.h"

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

}  // namespace

void useBatchStore(dborm::BatchStore& store) { batchStore = &store; }

FlowActions& serviceFlowActions() {
  static ServiceFlowActions actions;
  return actions;
}

}  // namespace nimbrel
