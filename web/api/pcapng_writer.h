// pcapng for Wireshark: one raw-IPv4 interface whose time resolution is the trace timestamps'
// unit, and one enhanced packet block per record with a comment naming its trace context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/wire/trace_data.h"
#include "web/config/web_config.h"

namespace nimbrel::web {

class PcapngWriter {
 public:
  // Starts the file: section header and interface description.
  explicit PcapngWriter(TimestampUnit unit);

  // Appends record's raw message as captured (its bytes unchanged), stamped with its timestamp.
  void add(const TraceData& record);

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// "task 7 imsi 208930000000001 ifType 1 msgType 3 direction 0"; an IMSI's bytes that are not
// printable show as \xNN.
std::string packetComment(const TraceData& record);

}  // namespace nimbrel::web
