// Sample trace records for the tests and the benchmarks: a typical one, one at the high edge of
// every range, one full of bytes that need escaping, and one at the low edge of every range.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "lib/wire/trace_data.h"

namespace nimbrel::testing {

// What a benchmark stores: a typical 300-byte NGAP packet with its context.
inline TraceData TypicalRecord() {
  TraceData record;
  record.TaskID = 305419896;
  record.Imsi = "460001234567890";
  record.SrcAddr = "10.10.1.20:38412";
  record.DstAddr = "10.10.2.30:38412";
  record.IfType = 1;
  record.MsgType = 15;
  record.MsgDirect = 1;
  record.Timestamp = 1765800000123456;
  for (int i = 0; i < 300; ++i) record.RawMsg.push_back(static_cast<std::uint8_t>(i * 31));
  record.Length = static_cast<std::int64_t>(record.RawMsg.size());
  return record;
}

inline TraceData OrdinaryRecord() {
  TraceData record;
  record.TaskID = 0xFFFFFFFFLL;  // the largest TEID
  record.Imsi = "460001234567890";
  record.SrcAddr = "10.0.0.1:80";
  record.DstAddr = "255.255.255.255:65535";
  record.IfType = 255;
  record.MsgType = 7;
  record.MsgDirect = 255;
  record.Timestamp = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < 2004; ++i) record.RawMsg.push_back(static_cast<std::uint8_t>(i * 7));
  record.Length = static_cast<std::int64_t>(record.RawMsg.size());
  return record;
}

// Bytes that end or change a quoted literal, and bytes that are not UTF-8.
inline TraceData AwkwardRecord() {
  TraceData record;
  record.TaskID = 1;
  const char imsi[] = "\x00\x27\x22\x5C\x0A\x0D\x1A\xFF\xC0\x27\xED\xA0\x80\x5C\x00";
  record.Imsi.assign(imsi, 15);
  record.Msisdn = "+49 'a' \"b\" \\c\n\r\x1A %_ Gr\xC3\xBC\xC3\x9F\x65 \xE2\x9C\x93";
  record.SrcAddr = "1.2.3.4:5";
  record.DstAddr = "'--:\\";
  record.IfType = 1;
  record.MsgType = 2;
  record.MsgDirect = 3;
  record.Timestamp = std::numeric_limits<std::int64_t>::min();
  record.RawMsg = {0x00, 0x27, 0x22, 0x5C, 0x0A, 0x0D, 0x1A, 0xFF, 0xC0, 0x27,
                   0xBF, 0x27, 0xBF, 0x5C, 0x5C, 0x27, 0x00, 0x80, 0xFE, 0x3F};
  record.Length = static_cast<std::int64_t>(record.RawMsg.size());
  record.DecMsg = "line one\nline 'two'\\ \x7F end";
  return record;
}

// Zero numbers, empty texts and an empty message: stored as such, never as NULL.
inline TraceData EmptyRecord() {
  TraceData record;
  record.Imsi = std::string("46000123456789\0", 15);  // 14 digits and a zero byte
  record.SrcAddr = "0.0.0.0:0";
  record.DstAddr = "0.0.0.0:0";
  return record;
}

}  // namespace nimbrel::testing
