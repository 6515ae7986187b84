// The entry of every received datagram.
#include "nimbrel/gtpu.h"

#include "nimbrel/datagram_handler.h"
#include "nimbrel/flow_actions.h"

namespace nimbrel {

void gtpuHandler(ReceiveView buffer, std::size_t n) {
  handleDatagram(buffer, n, serviceFlowActions());
}

}  // namespace nimbrel
