// The service's wiring: every received datagram goes through the flow with the service's actions,
// the dissector runs, the HTTP/2 rendering and the database insert.
#include "nimbrel/app/service.h"

#include "lib/decode/dissect/dissector.h"
#include "lib/decode/dissect/resident_dissector.h"
#include "lib/decode/hpack/hpack_connections.h"
#include "lib/decode/hpack/http2_render.h"
#include "lib/store/batch/batch_store.h"
#include "lib/store/db_client.h"
#include "nimbrel/app/http2_connection_actions.h"
#include "nimbrel/flow/flow.h"

namespace nimbrel {

// Hands each received datagram to the flow and carries out the steps the flow asks for, each on
// the station chosen for it or on the default when that pointer is null. gtpuHandler picks the
// actions object, and handleDatagram calls back into it to decode and to insert. The stations are
// const members set at construction, so workers can test the pointers without a lock.
int ServiceFlowActions::ngapDataHandle(std::int64_t timestamp,
                                       std::span<const std::uint8_t> packet) {
  if (stations_.residentDissectors != nullptr) {
    return decode::residentNgapDataHandle(*stations_.residentDissectors, timestamp, packet);
  }
  return decode::ngapDataHandle(timestamp, packet);
}

int ServiceFlowActions::pfcpDataHandle(std::int64_t timestamp,
                                       std::span<const std::uint8_t> packet) {
  if (stations_.residentDissectors != nullptr) {
    return decode::residentPfcpDataHandle(*stations_.residentDissectors, timestamp, packet);
  }
  return decode::pfcpDataHandle(timestamp, packet);
}

int ServiceFlowActions::httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                                             std::span<const std::uint8_t> payload) {
  return decode::httpHeaderDataHandle(headerBlock, payload);
}

store::InsertResult ServiceFlowActions::InsertTraceData(TraceData& record) {
  if (stations_.batchStore == nullptr) return store::InsertTraceData(record);
  stations_.batchStore->add(record);
  // Reports one row and no error once the record is handed over; a later failure is the batch
  // store's and does not reach the flow.
  return {1, std::nullopt};
}

void Service::gtpuHandler(ReceiveView buffer, std::size_t n) {
  if (stations_.connectionTables == nullptr) {
    handleDatagram(buffer, n, actions_);
    return;
  }
  // A new object for each datagram, because it remembers the block decoded by the first pass;
  // shared, it would give one datagram's result to another.
  Http2ConnectionActions actions(actions_, *stations_.connectionTables, buffer, n);
  handleDatagram(buffer, n, actions);
}

}  // namespace nimbrel
