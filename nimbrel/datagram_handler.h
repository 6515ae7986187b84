// The whole handling of one received datagram, with the decoders and the insert reached through
// the given actions. gtpuHandler runs it with the service's actions.
#pragma once

#include <cstddef>

#include "nimbrel/flow_actions.h"
#include "nimbrel/receive_buffer.h"

namespace nimbrel {

// Parses the datagram; for a trace datagram logs its context and addressing and runs the
// decode-and-store flow; then, unless the E flag is clear, walks the extension header chain.
void handleDatagram(ReceiveView buffer, std::size_t n, FlowActions& actions);

}  // namespace nimbrel
