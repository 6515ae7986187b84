// The whole handling of one received datagram.
#include "nimbrel/datagram_handler.h"

#include <variant>

#include "lib/log/byte_list.h"
#include "lib/log/line_safe.h"
#include "lib/log/logger.h"
#include "nimbrel/extension_chain.h"
#include "nimbrel/flow.h"
#include "nimbrel/trace_datagram.h"

namespace nimbrel {

void handleDatagram(ReceiveView buffer, std::size_t n, FlowActions& actions) {
  ParsedDatagram parsed = parseTraceDatagram(buffer, n);
  if (std::holds_alternative<NotExtended>(parsed)) return;
  if (auto* trace = std::get_if<TraceDatagram>(&parsed)) {
    const dborm::TraceData& record = trace->record;
    // The IMSI is the sender's text: escaped, so that it cannot break or forge a line.
    log::Debugf("ext info {} {} {} {} {}", log::ByteList{trace->contextBytes},
                log::LineSafe{record.Imsi}, record.IfType, record.MsgType, record.MsgDirect);
    log::Debugf("info {}:{} {}:{}", trace->source.address, trace->source.port,
                trace->destination.address, trace->destination.port);
    decodeAndStore(buffer, trace->record, actions);
  } else if (auto* rejected = std::get_if<Rejected>(&parsed)) {
    log::Errorf("{}", rejected->error);
  }
  // Runs after the flow, so its line comes last; it does not undo what the flow stored.
  if (walkExtensionHeaders(buffer, n) == ChainWalk::kZeroLength) {
    log::Error("error, extLen is zero");
  }
}

}  // namespace nimbrel
