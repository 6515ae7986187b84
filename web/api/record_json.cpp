/*
 * Builds a record's JSON in layers: RecordJson extends RecordRowJson, which extends contextJson,
 * so a key added to an inner layer appears in the outer ones too. The protocol and summary are
 * worked out from the raw bytes on each call and do not depend on the record's msgType.
 */
#include "web/api/record_json.h"

#include "web/api/message_kind.h"

namespace nimbrel::web {
namespace {

nlohmann::json contextJson(const TraceData& record) {
  return {
      {"id", record.ID},         {"taskID", record.TaskID},      {"imsi", record.Imsi},
      {"msisdn", record.Msisdn}, {"srcAddr", record.SrcAddr},    {"dstAddr", record.DstAddr},
      {"ifType", record.IfType}, {"msgType", record.MsgType},    {"msgDirect", record.MsgDirect},
      {"length", record.Length}, {"timestamp", record.Timestamp}};
}

}  // namespace

nlohmann::json RecordRowJson(const TraceData& record) {
  nlohmann::json row = contextJson(record);
  const MessageKind kind = kindOf(record.RawMsg);
  row["protocol"] = protocolName(kind.protocol);
  row["summary"] = kind.summary;
  return row;
}

nlohmann::json RecordJson(const TraceData& record) {
  nlohmann::json row = RecordRowJson(record);
  row["rawMsg"] = Base64(record.RawMsg);
  row["decMsg"] = record.DecMsg;
  return row;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  // One or two bytes are left. The missing ones count as zero bits and "=" fills the group: the
  // single byte 0x4D becomes "TQ==".
  if (i < bytes.size()) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Use this rather than a plain dump(), which throws on a string that is not UTF-8. The -1 keeps
// the text on one line, and false leaves valid non-ASCII characters unescaped.
std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nimbrel::web
