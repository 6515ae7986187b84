/*
 * Turns a stored record into the JSON of its decoded view. Decoded chooses the path by the carried
 * protocol: NGAP and PFCP go through the dissectors and PdmlTree, HTTP/2 through a header table
 * rebuilt from earlier records of the connection. A failed query or dissection comes back as an
 * Error, whereas a header block that does not decode is reported inside the JSON.
 */
#include "web/api/message_decoder.h"

#include <algorithm>
#include <limits>

#include "web/api/http2_frames.h"
#include "web/api/http2_rebuild.h"
#include "web/api/message_kind.h"
#include "web/api/pdml_tree.h"

namespace nimbrel::web {
namespace {

// The DATA frames' payload: pretty-printed when it is JSON, else as it is.
std::string dataText(const std::vector<Http2Frame>& frames) {
  // Joins the payloads before parsing, since a JSON body may be split over several DATA frames.
  std::string data;
  for (const Http2Frame& frame : frames) {
    if (frame.type == kHttp2Data) data.append(frame.payload.begin(), frame.payload.end());
  }
  if (data.empty()) return data;
  // With false as the last argument a parse error gives a discarded value instead of an exception;
  // text that is not JSON, or is cut short, is then returned unchanged.
  const nlohmann::json parsed = nlohmann::json::parse(data, nullptr, false);
  if (parsed.is_discarded()) return data;
  return parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t oldestTimestamp(std::int64_t timestamp, TimestampUnit unit) {
  const std::int64_t window = kConnectionIdleSeconds * unitsPerSecond(unit);
  // Near the smallest 64-bit value the subtraction would overflow, so the timestamp itself is the
  // bound there. With 1000 units per second the window is 600000.
  return timestamp < std::numeric_limits<std::int64_t>::min() + window ? timestamp
                                                                       : timestamp - window;
}

}  // namespace

Checked<nlohmann::json> MessageDecoder::Decoded(const TraceData& record) {
  switch (protocolOf(record.RawMsg)) {
    case Protocol::kNgap:
      return dissected(record, "ngap");
    case Protocol::kPfcp:
      return dissected(record, "pfcp");
    case Protocol::kHttp2:
      return http2(record);
    case Protocol::kOther:
      break;
  }
  return nlohmann::json{{"protocol", "other"}};
}

Checked<nlohmann::json> MessageDecoder::dissected(const TraceData& record,
                                                  std::string_view filter) {
  Checked<std::string> document = dissectors_.Document(filter, record.Timestamp, record.RawMsg);
  if (!document) return document.error();
  Checked<nlohmann::json> tree = PdmlTree(*document);
  if (!tree) return tree.error();
  return nlohmann::json{{"protocol", protocolName(protocolOf(record.RawMsg))},
                        {"tree", *std::move(tree)}};
}

Checked<nlohmann::json> MessageDecoder::http2(const TraceData& record) {
  Checked<std::vector<TraceData>> earlier = reader_.Run(EarlierOfConnectionQuery(
      record, oldestTimestamp(record.Timestamp, unit_), kMostEarlierMessages));
  if (!earlier) return earlier.error();
  // The table depends on the order of the segments: newest first, they would not follow on from
  // one another and would look like gaps.
  std::reverse(earlier->begin(), earlier->end());  // oldest first
  const RebuiltFields rebuilt = RebuildHeaderFields(*earlier, record);
  nlohmann::json fields = nlohmann::json::array();
  for (const auto& [name, value] : rebuilt.headers.fields) {
    fields.push_back({{"name", name}, {"value", value}});
  }
  const std::vector<Http2Frame> frames = http2Frames(record.RawMsg);
  nlohmann::json frameList = nlohmann::json::array();
  for (const Http2Frame& frame : frames) {
    // length is the number of payload bytes present: a frame that announces 100 but has 30 in the
    // packet shows 30.
    frameList.push_back({{"type", http2FrameName(frame.type)},
                         {"flags", frame.flags},
                         {"stream", frame.stream},
                         {"length", frame.payload.size()}});
  }
  const Http2Fields& headers = rebuilt.headers;
  // Without a header block, decoded and complete are both true, as nothing failed or is missing.
  // With one, complete also needs every field resolved and no cut: a block that decodes with 2
  // unresolved fields gives decoded true and complete false.
  return nlohmann::json{
      {"protocol", "HTTP/2"},
      {"hasHeaders", rebuilt.hasHeaderBlock},
      {"decoded", !rebuilt.hasHeaderBlock || headers.decoded},
      {"fields", std::move(fields)},
      {"complete", !rebuilt.hasHeaderBlock ||
                       (headers.decoded && headers.unresolved == 0 && !headers.cutShort)},
      {"unresolved", headers.unresolved},
      {"cutShort", headers.cutShort},
      {"rebuiltFrom", rebuilt.rebuiltFrom},
      {"frames", std::move(frameList)},
      {"data", dataText(frames)}};
}

}  // namespace nimbrel::web
