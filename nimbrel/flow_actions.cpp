// The flow's actions as the service runs them: the dissector runs, the HTTP/2 rendering and the
// database insert.
#include "nimbrel/flow_actions.h"

#include <memory>
#include <thread>

#include "nimbrel/decode/dissector.h"
#include "nimbrel/decode/http2_render.h"
#include "nimbrel/decode/resident_dissector.h"

namespace nimbrel {
namespace {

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
    return dborm::InsertTraceData(record);
  }

  // Set once before the workers start; the processes live as long as the service.
  decode::ResidentDissectors* resident = nullptr;
};

ServiceFlowActions& theServiceFlowActions() {
  static ServiceFlowActions actions;
  return actions;
}

}  // namespace

FlowActions& serviceFlowActions() { return theServiceFlowActions(); }

void UseResidentDissectors(std::chrono::seconds timeout) {
  // Beyond this the limit would overflow the clock; nobody waits that long anyway.
  constexpr std::chrono::seconds kLongestLimit{std::int64_t{1'000'000'000}};
  if (timeout > kLongestLimit) timeout = std::chrono::seconds::zero();
  // One process per processor: a dissection keeps its processor busy from start to end.
  theServiceFlowActions().resident = new decode::ResidentDissectors(
      decode::kResidentDissectorProgram, std::thread::hardware_concurrency(), timeout);
}

}  // namespace nimbrel
