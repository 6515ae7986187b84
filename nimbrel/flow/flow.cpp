// The handling of one datagram and its decode-and-store flow.
#include "nimbrel/flow/flow.h"

#include <variant>

#include "lib/log/byte_list.h"
#include "lib/log/line_safe.h"
#include "lib/log/logger.h"
#include "lib/wire/byte_reader.h"
#include "lib/wire/decode_passes.h"
#include "lib/wire/extension_chain.h"
#include "lib/wire/trace_datagram.h"
#include "lib/wire/trace_format.h"
#include "nimbrel/flow/flow_counts.h"

namespace nimbrel {
namespace {

constexpr int kDecodeFailed = -1;

// A range outside the bytes a pass may read fails that pass, with one line naming the range.
int failPass(const Error& error) {
  log::Errorf("{}", error);
  return kDecodeFailed;
}

int decodeHttp2(const Checked<Http2Frames>& frames, FlowActions& actions) {
  if (!frames) return failPass(frames.error());
  if (frames->dataLength) log::Debugf("HTTP datlen {}", *frames->dataLength);
  return actions.httpHeaderDataHandle(frames->headerBlock, frames->payload);
}

int decodeSctp(const ByteReader& bytes, const TraceData& record, FlowActions& actions) {
  auto chunk = readSctpChunk(bytes, kTraceFramingSize, findSctpDataChunk(record.RawMsg));
  if (!chunk) return failPass(chunk.error());
  log::Debugf("dat len {} {}", chunk->userDataLength, unsigned{chunk->protocolIdLastByte});
  if (chunk->protocolIdLastByte != kNgapProtocolId) return 0;
  auto userData = sctpUserData(bytes, kTraceFramingSize, *chunk);
  if (!userData) return failPass(userData.error());
  log::Debugf("dataInfo {}", log::ByteList{*userData});
  // The dissector sees the whole carried packet.
  return actions.ngapDataHandle(record.Timestamp, record.RawMsg);
}

int decodeTcp(const ByteReader& bytes, FlowActions& actions) {
  auto lengths = readHttp2Lengths(bytes, kTraceFramingSize);
  if (!lengths) return failPass(lengths.error());
  log::Debugf("HTTP {} {} {}\n", lengths->totalLength, lengths->payloadLength,
              lengths->headerBlockLength);
  return decodeHttp2(readHttp2Frames(bytes, kTraceFramingSize, *lengths), actions);
}

// A pass that fails is counted under the decoder it chose.
void countFailure(std::array<Counter, kDecodeProtocols>& failed, DecodeProtocol protocol) {
  failed[static_cast<std::size_t>(protocol)].add();
}

// Chosen by the IPv4 protocol byte; reads the receive buffer, where bytes past the datagram are 0.
int firstPass(ReceiveView buffer, const TraceData& record, FlowActions& actions) {
  const ByteReader bytes(buffer);
  int status = 0;
  DecodeProtocol protocol{};
  switch (fixedBigEndian<kTraceFramingSize + kIpProtocolOffset, 1>(buffer)) {
    case kIpProtocolSctp:
      protocol = DecodeProtocol::kNgap;
      status = decodeSctp(bytes, record, actions);
      break;
    case kIpProtocolTcp:
      protocol = DecodeProtocol::kHttp2;
      status = decodeTcp(bytes, actions);
      break;
    case kIpProtocolUdp:
      protocol = DecodeProtocol::kPfcp;
      status = actions.pfcpDataHandle(record.Timestamp, record.RawMsg);
      break;
    default:
      return 0;
  }
  if (status < 0) countFailure(flowCounts().firstPassFailed, protocol);
  return status;
}

// Chosen by the interface type; reads RawMsg only.
int secondPassStatus(const TraceData& record, FlowActions& actions) {
  const ByteReader bytes(record.RawMsg);
  switch (record.IfType) {
    case kIfTypeNgap1:
    case kIfTypeNgap2: {
      auto message = ngapMessage(bytes, 0, findSctpDataChunk(record.RawMsg));
      if (!message) return failPass(message.error());
      return actions.ngapDataHandle(record.Timestamp, *message);
    }
    case kIfTypePfcp: {
      auto message = pfcpMessage(bytes, 0);
      if (!message) return failPass(message.error());
      return actions.pfcpDataHandle(record.Timestamp, *message);
    }
    default: {
      auto lengths = readHttp2Lengths(bytes, 0);
      if (!lengths) return failPass(lengths.error());
      return decodeHttp2(readHttp2Frames(bytes, 0, *lengths), actions);
    }
  }
}

int secondPass(const TraceData& record, FlowActions& actions) {
  const int status = secondPassStatus(record, actions);
  if (status == 0) return 0;
  DecodeProtocol protocol = DecodeProtocol::kHttp2;
  if (record.IfType == kIfTypeNgap1 || record.IfType == kIfTypeNgap2) {
    protocol = DecodeProtocol::kNgap;
  } else if (record.IfType == kIfTypePfcp) {
    protocol = DecodeProtocol::kPfcp;
  }
  countFailure(flowCounts().secondPassFailed, protocol);
  return status;
}

}  // namespace

void handleDatagram(ReceiveView buffer, std::size_t n, FlowActions& actions) {
  ParsedDatagram parsed = parseTraceDatagram(buffer, n);
  if (std::holds_alternative<NotExtended>(parsed)) {
    flowCounts().notExtended.add();
    return;
  }
  if (std::holds_alternative<NotTrace>(parsed)) flowCounts().notTrace.add();
  if (auto* trace = std::get_if<TraceDatagram>(&parsed)) {
    const TraceData& record = trace->record;
    // The IMSI is the sender's text: escaped, so that it cannot break or forge a line.
    log::Debugf("ext info {} {} {} {} {}", log::ByteList{trace->contextBytes},
                log::LineSafe{record.Imsi}, record.IfType, record.MsgType, record.MsgDirect);
    log::Debugf("info {}:{} {}:{}", trace->source.address, trace->source.port,
                trace->destination.address, trace->destination.port);
    decodeAndStore(buffer, trace->record, actions);
  } else if (auto* rejected = std::get_if<Rejected>(&parsed)) {
    flowCounts().tooShort.add();
    log::Errorf("{}", rejected->error);
  }
  // Runs after the flow, so its line comes last; it does not undo what the flow stored.
  if (walkExtensionHeaders(buffer, n) == ChainWalk::kZeroLength) {
    log::Error("error, extLen is zero");
  }
}

void decodeAndStore(ReceiveView buffer, TraceData& record, FlowActions& actions) {
  if (firstPass(buffer, record, actions) < 0) {
    log::Errorf("Decode message error");
    return;
  }
  // Failures have been logged inside; nothing is retried.
  (void)PutTraceRecordToDB(record, actions);
}

MaybeError PutTraceRecordToDB(TraceData& record, FlowActions& actions) {
  if (secondPass(record, actions) != 0) return std::nullopt;
  store::InsertResult result = actions.InsertTraceData(record);
  if (result.error) {
    log::Error("PutTraceRecordToDB: InsertTraceData failed:", *result.error);
    return result.error;
  }
  return std::nullopt;
}

}  // namespace nimbrel
