// The trace record: one captured signalling message with its trace context, one row of the table
// trace_data, and its column and JSON names. The parser fills it; the store writes it; readers
// name its fields by these names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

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

}  // namespace nimbrel
