// Flow actions that record every call and answer with scripted statuses, for tests and the fuzz
// target: the flow runs without a dissector or a database.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/global/error.h"
#include "lib/wire/trace_data.h"
#include "nimbrel/flow/flow_actions.h"

namespace nimbrel::testing {

struct RecordedCall {
  std::string action;  // "ngap", "pfcp", "http" or "insert"
  std::int64_t timestamp = 0;
  std::vector<std::uint8_t> bytes;    // the packet, the header block, or the record's RawMsg
  std::vector<std::uint8_t> payload;  // the DATA payload

  bool operator==(const RecordedCall&) const = default;
};

class RecordingFlowActions final : public FlowActions {
 public:
  // The decoders answer with these statuses in call order, then with 0.
  std::deque<int> statuses;
  // The insert fails with this error when set.
  std::optional<Error> insertError;

  std::vector<RecordedCall> calls;
  std::vector<TraceData> inserted;

  int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
    calls.push_back({"ngap", timestamp, {packet.begin(), packet.end()}, {}});
    return nextStatus();
  }
  int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) override {
    calls.push_back({"pfcp", timestamp, {packet.begin(), packet.end()}, {}});
    return nextStatus();
  }
  int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                           std::span<const std::uint8_t> payload) override {
    calls.push_back(
        {"http", 0, {headerBlock.begin(), headerBlock.end()}, {payload.begin(), payload.end()}});
    return nextStatus();
  }
  store::InsertResult InsertTraceData(TraceData& record) override {
    calls.push_back({"insert", record.Timestamp, record.RawMsg, {}});
    if (insertError) return {0, insertError};
    inserted.push_back(record);
    return {1, std::nullopt};
  }

 private:
  int nextStatus() {
    if (statuses.empty()) return 0;
    int status = statuses.front();
    statuses.pop_front();
    return status;
  }
};

}  // namespace nimbrel::testing
