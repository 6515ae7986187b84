// A stored message made readable for the page: NGAP and PFCP by the resident dissector (no tshark
// run per request), HTTP/2 by our HPACK decoder on the connection's rebuilt table.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/decode/dissect/resident_dissector.h"
#include "lib/global/checked.h"
#include "lib/wire/trace_data.h"
#include "web/config/web_config.h"
#include "web/store/trace_reader.h"

namespace nimbrel::web {

class MessageDecoder {
 public:
  MessageDecoder(TraceReader& reader, decode::ResidentDissectors& dissectors, TimestampUnit unit)
      : reader_(reader), dissectors_(dissectors), unit_(unit) {}

  // {"protocol", and for NGAP/PFCP "tree" (see PdmlTree); for HTTP/2 "fields" ([{name, value}]),
  // "complete", "unresolved", "rebuiltFrom", "frames" and "data" (the DATA payload, JSON
  // pretty-printed)}. Fails when the dissector or the database fails.
  Checked<nlohmann::json> Decoded(const TraceData& record);

 private:
  Checked<nlohmann::json> dissected(const TraceData& record, std::string_view filter);
  Checked<nlohmann::json> http2(const TraceData& record);

  TraceReader& reader_;
  decode::ResidentDissectors& dissectors_;
  const TimestampUnit unit_;
};

}  // namespace nimbrel::web
