// The record the database benchmarks store: a typical 300-byte NGAP packet with its context.
#pragma once

#include <cstdint>

#include "lib/dborm/trace_data.h"

namespace nimbrel::bench {

inline dborm::TraceData sampleRecord() {
  dborm::TraceData record;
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

}  // namespace nimbrel::bench
