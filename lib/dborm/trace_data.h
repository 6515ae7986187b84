// The trace record: one captured signalling message with its trace context, one row of the table
// trace_data; its columns and the insert statement with its arguments. Free of the client
// library, so that the parser can fill records without it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbrel::dborm {

struct TraceData {
  std::int64_t ID = 0;               // row id; 0 until the table assigns one
  std::int64_t TaskID = 0;           // the GTP-U TEID, an unsigned 32-bit value
  std::string Imsi;                  // the 15 IMSI bytes as sent, not trimmed or validated
  std::string Msisdn;                // never filled by the service
  std::string SrcAddr;               // "a.b.c.d:port"
  std::string DstAddr;               // "a.b.c.d:port"
  std::int64_t IfType = 0;           // interface type, 0 to 255
  std::int64_t MsgType = 0;          // message type, 0 to 255
  std::int64_t MsgDirect = 0;        // direction, 0 to 255
  std::int64_t Length = 0;           // bytes in RawMsg
  std::int64_t Timestamp = 0;        // as sent, in the sender's unit
  std::vector<std::uint8_t> RawMsg;  // the carried IPv4 packet, owned
  std::string DecMsg;                // never filled by the service

  bool operator==(const TraceData&) const = default;
};

// A field's column and JSON names, in declaration order (the order of the insert's columns).
struct TraceDataColumn {
  std::string_view field;
  std::string_view column;
  std::string_view json;  // empty: not part of the JSON form
};

inline constexpr std::array<TraceDataColumn, 13> kTraceDataColumns = {{
    {"ID", "id", ""},
    {"TaskID", "task_id", "taskID"},
    {"Imsi", "imsi", "imsi"},
    {"Msisdn", "msisdn", "msisdn"},
    {"SrcAddr", "src_addr", "srcAddr"},
    {"DstAddr", "dst_addr", "dstAddr"},
    {"IfType", "if_type", "ifType"},
    {"MsgType", "msg_type", "msgType"},
    {"MsgDirect", "msg_direct", "msgDirect"},
    {"Length", "length", "length"},
    {"Timestamp", "timestamp", "timestamp"},
    {"RawMsg", "raw_msg", "rawMsg"},
    {"DecMsg", "dec_msg", "decMsg"},
}};

inline constexpr std::string_view kTraceDataTable = "trace_data";

// A statement argument: an integer, a text or a byte string. Texts and byte strings are views
// into the record being inserted.

struct ByteString {
  std::span<const std::uint8_t> bytes;
};

using SqlArg = std::variant<std::int64_t, std::string_view, ByteString>;

// The insert of one TraceData: the statement text and its arguments, in the field order.

// "INSERT INTO `trace_data` (`task_id`,...,`dec_msg`) VALUES (?,...,?)"; with withId, `id` comes
// first and there are thirteen placeholders. Built once per process.
const std::string& insertStatement(bool withId);

// The values for insertStatement(record.ID != 0): views into record, which must outlive them.
std::vector<SqlArg> insertArgs(const TraceData& record);

}  // namespace nimbrel::dborm
