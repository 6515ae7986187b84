// The decode-and-store flow: the first decode pass by the carried packet's IPv4 protocol, then
// the second pass by interface type and the insert.
#pragma once

#include "lib/dborm/trace_data.h"
#include "lib/global/error.h"
#include "nimbrel/flow_actions.h"
#include "nimbrel/receive_buffer.h"

namespace nimbrel {

// Runs the first decode pass on the receive buffer; a failure logs "Decode message error" and
// ends the flow, otherwise the record goes to PutTraceRecordToDB. Its result is not looked at:
// every failure has been logged.
void decodeAndStore(ReceiveView buffer, dborm::TraceData& record, FlowActions& actions);

// Runs the second decode pass on the record's RawMsg and, when it succeeds, inserts the record.
// Returns no error when the second pass fails (the record is then not stored) or the insert
// succeeds, and the insert's error when it fails.
MaybeError PutTraceRecordToDB(dborm::TraceData& record, FlowActions& actions);

}  // namespace nimbrel
