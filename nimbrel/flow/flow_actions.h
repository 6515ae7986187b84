// The decoders and the insert that the decode-and-store flow calls, behind one interface so that
// the flow can run without a dissector or a database.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "lib/store/insert_result.h"
#include "lib/wire/trace_data.h"

namespace nimbrel {

class FlowActions {
 public:
  virtual ~FlowActions() = default;
  // Decode statuses: 0 on success, negative on failure.
  virtual int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) = 0;
  virtual int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) = 0;
  virtual int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                                   std::span<const std::uint8_t> payload) = 0;
  virtual store::InsertResult InsertTraceData(TraceData& record) = 0;
};

}  // namespace nimbrel
