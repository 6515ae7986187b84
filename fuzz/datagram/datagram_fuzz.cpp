// Fuzzes the whole handling of one datagram: the parser, both decode passes' offset logic (with
// the walk over bundled SCTP chunks) and the extension header chain walk, with the flow's actions
// recorded instead of run. Bytes 8 to 10 of a GTP-U header are read by nothing, so they script the
// decoders' statuses and the insert.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "lib/log/logger.h"
#include "lib/wire/decode_passes.h"
#include "lib/wire/http2_segment.h"
#include "lib/wire/receive_buffer.h"
#include "lib/wire/trace_datagram.h"
#include "nimbrel/flow/flow.h"
#include "test/nimbrel/flow/recording_flow_actions.h"

namespace {

using nimbrel::kReceiveBufferSize;
using nimbrel::ReceiveBuffer;

// Lines are formatted, so that their building is fuzzed too, and then dropped.
class DiscardWriter final : public nimbrel::log::Writer {
 public:
  nimbrel::log::WriteResult Write(std::string_view bytes) override { return {bytes.size(), {}}; }
};

int scriptedStatus(std::uint8_t b) {
  static constexpr int kStatuses[] = {0, -1, 1, 0};
  return kStatuses[b % 4];
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// SCTP chunks bundled before the DATA chunk: the chunk found lies whole inside the packet, and
// what the second pass hands the NGAP dissector is its user data, never the first pass's whole
// packet cut otherwise.
void checkBundledChunks(const nimbrel::TraceData& record,
                        const nimbrel::testing::RecordingFlowActions& actions) {
  const std::vector<std::uint8_t>& packet = record.RawMsg;
  const nimbrel::SctpChunkPlace place = nimbrel::findSctpDataChunk(packet);
  if (!place.heldBytes) {
    check(place.at == nimbrel::kSctpChunkTypeOffset);
    return;
  }
  check(place.at > nimbrel::kSctpChunkTypeOffset && place.at % 4 == 0);
  check(packet[place.at] == nimbrel::kSctpDataChunkType);
  check(*place.heldBytes >= nimbrel::kSctpDataChunkHeaderSize &&
        *place.heldBytes <= packet.size() - place.at);
  const auto userData =
      packet.begin() + static_cast<std::ptrdiff_t>(place.at + nimbrel::kSctpDataChunkHeaderSize);
  const std::vector<std::uint8_t> message(
      userData, packet.begin() + static_cast<std::ptrdiff_t>(place.at + *place.heldBytes));
  for (const auto& call : actions.calls) {
    if (call.action == "ngap" && call.bytes != packet) check(call.bytes == message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbrel::log::InstallLogger(
      nimbrel::log::NewDovrLogger3(std::make_shared<DiscardWriter>(), "zelm:nimbrel",
                                   nimbrel::log::kServiceFlags, nimbrel::log::kTrace));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A heap buffer of exactly the receive size, so that any read past it is caught.
  auto buffer = std::make_unique<ReceiveBuffer>();
  const std::size_t n = std::min(size, kReceiveBufferSize);
  std::copy_n(data, n, buffer->begin());
  const nimbrel::ReceiveView view(*buffer);

  nimbrel::testing::RecordingFlowActions actions;
  actions.statuses = {scriptedStatus((*buffer)[8]), scriptedStatus((*buffer)[9])};
  if ((*buffer)[10] & 1) actions.insertError = nimbrel::Error("scripted insert failure");

  nimbrel::handleDatagram(view, n, actions);

  // At most the two passes and the insert; a record only from a trace datagram, whole.
  check(actions.calls.size() <= 3);
  auto parsed = nimbrel::parseTraceDatagram(view, n);
  if (const auto* trace = std::get_if<nimbrel::TraceDatagram>(&parsed)) {
    check(trace->record.Length == static_cast<std::int64_t>(n) - 44);
    check(trace->record.RawMsg.size() == n - 44 && trace->record.Imsi.size() == 15);
    check(trace->record.TaskID >= 0 && trace->record.TaskID <= 0xFFFFFFFFLL);
    checkBundledChunks(trace->record, actions);
  } else {
    check(actions.calls.empty());
  }
  for (const auto& record : actions.inserted) check(record.Length <= 2004);

  // The carried packet as the connection tables take it, whatever it carries; a script byte says
  // how much of a frame an earlier segment left.
  const nimbrel::Http2Segment segment = nimbrel::readHttp2Segment(view, n);
  check(segment.payload.size() <= segment.payloadLength);
  const nimbrel::SegmentFrames frames = nimbrel::walkHttp2Frames(segment, (*buffer)[8]);
  if (frames.change == nimbrel::TableChange::kOneBlock) check(segment.payload[3] == 0x1);
  return 0;
}
