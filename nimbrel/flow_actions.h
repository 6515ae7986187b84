// The decoders and the insert that the decode-and-store flow calls, behind one interface so that
// the flow can run without a dissector or a database.
#pragma once

#include <cstdint>
#include <span>

#include "lib/dborm/db_client.h"
#include "lib/dborm/trace_data.h"

namespace nimbrel::dborm {
class BatchStore;
}

namespace nimbrel {

class FlowActions {
 public:
  virtual ~FlowActions() = default;
  // Decode statuses: 0 on success, negative on failure.
  virtual int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) = 0;
  virtual int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) = 0;
  virtual int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                                   std::span<const std::uint8_t> payload) = 0;
  virtual dborm::InsertResult InsertTraceData(dborm::TraceData& record) = 0;
};

// The real decoders and the database client. Stateless, shared by every worker.
FlowActions& serviceFlowActions();

// From now on the service's insert hands each record to store (batch mode) instead of inserting
// it over a connection of its own; the store then owns its failures, which go to the spool.
// Call once at start-up, before the intake starts; store lives for the rest of the process.
void useBatchStore(dborm::BatchStore& store);

}  // namespace nimbrel
