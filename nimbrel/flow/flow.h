// The whole handling of one received datagram, with the decoders and the insert reached through
// the given actions: the parser, then the decode-and-store flow (the first decode pass by the
// carried packet's IPv4 protocol, then the second pass by interface type and the insert), then
// the extension header chain walk. gtpuHandler runs it with the service's actions.
#pragma once

#include <cstddef>

#include "lib/global/error.h"
#include "lib/wire/receive_buffer.h"
#include "lib/wire/trace_data.h"
#include "nimbrel/flow/flow_actions.h"

namespace nimbrel {

// Parses the datagram; for a trace datagram logs its context and addressing and runs the
// decode-and-store flow; then, unless the E flag is clear, walks the extension header chain.
void handleDatagram(ReceiveView buffer, std::size_t n, FlowActions& actions);

// Runs the first decode pass on the receive buffer; a failure logs "Decode message error" and
// ends the flow, otherwise the record goes to PutTraceRecordToDB. Its result is not looked at:
// every failure has been logged.
void decodeAndStore(ReceiveView buffer, TraceData& record, FlowActions& actions);

// Runs the second decode pass on the record's RawMsg and, when it succeeds, inserts the record.
// Returns no error when the second pass fails (the record is then not stored) or the insert
// succeeds, and the insert's error when it fails.
MaybeError PutTraceRecordToDB(TraceData& record, FlowActions& actions);

}  // namespace nimbrel
