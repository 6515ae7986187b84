// Database and dissector failures answer 503 with the reason; they are the operator's to see.
#include "web/api/api_routes.h"

#include <charconv>

#include "lib/log/logger.h"
#include "web/api/pcapng_writer.h"
#include "web/api/record_json.h"

namespace nimbrel::web {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kTracesPrefix = "/api/traces/";

Answer json(unsigned status, const nlohmann::json& body) {
  return {status, std::string(kJson), JsonText(body), {}};
}

Answer paramError(const ParamError& error) {
  return json(400, {{"error", error.message}, {"parameter", error.parameter}});
}

// Logs the reason as well as answering with it, so a failed request also leaves a trace on the
// server.
Answer unavailable(const Error& error) {
  log::Errorf("request failed: {}", error.message());
  return json(503, {{"error", error.message()}});
}

}  // namespace

// Exact paths are tested first, then the record prefix, and last the rest of /api/, so a mistyped
// API path gets a JSON 404 while a path outside /api/ is left to the caller.
std::optional<Answer> ApiRoutes::Handle(std::string_view path, const Params& params) {
  if (path == "/api/traces") return search(params);
  if (path == "/api/export.pcapng") return exportPcapng(params);
  if (path.starts_with(kTracesPrefix)) {
    std::string_view rest = path.substr(kTracesPrefix.size());
    constexpr std::string_view kDecoded = "/decoded";
    const bool decoded = rest.ends_with(kDecoded);
    // "/api/traces/42/decoded" leaves "42" here. Whatever else remains, even nothing, goes to
    // record, which checks it.
    if (decoded) rest.remove_suffix(kDecoded.size());
    return record(rest, decoded);
  }
  if (path.starts_with("/api/")) return json(404, {{"error", "no such API path"}});
  return std::nullopt;
}

Answer ApiRoutes::search(const Params& params) {
  const SearchRequest request = ParseSearchRequest(params, unit_, kSearchLimits);
  if (request.error) return paramError(*request.error);
  // One row more than asked tells whether a next page exists.
  Checked<std::vector<TraceData>> rows = reader_.Search(request.filter, request.limit + 1);
  if (!rows) return unavailable(rows.error());
  const bool more = rows->size() > request.limit;
  // With a limit of 100, 101 rows are asked for; if all come, the last is dropped here and left
  // for the next page.
  if (more) rows->resize(request.limit);
  nlohmann::json traces = nlohmann::json::array();
  for (const TraceData& row : *rows) traces.push_back(RecordRowJson(row));
  nlohmann::json next = nullptr;
  // Must follow the resize: the cursor names the last row returned, not the dropped one. back() is
  // valid because a limit is at least 1. next stays null on the last page.
  if (more) next = cursorText({rows->back().Timestamp, rows->back().ID});
  return json(200, {{"traces", std::move(traces)},
                    {"next", std::move(next)},
                    {"timestampUnit", unitName(unit_)}});
}

Answer ApiRoutes::record(std::string_view idText, bool decoded) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  // from_chars stops at the first character it cannot use, so the end is compared as well: "42x"
  // reads 42 but is refused. A number too large for 64 bits sets error.
  if (idText.empty() || error != std::errc() || end != idText.data() + idText.size() || id < 1) {
    return json(400, {{"error", "not a record id"}, {"parameter", "id"}});
  }
  Checked<std::optional<TraceData>> found = reader_.Record(id);
  if (!found) return unavailable(found.error());
  // Two levels: the outer value is missing when the query failed (503), the inner one when it ran
  // but found no row (404).
  if (!*found) return json(404, {{"error", "no record with this id"}});
  const TraceData& row = **found;
  if (!decoded) return json(200, RecordJson(row));
  Checked<nlohmann::json> readable = decoder_.Decoded(row);
  if (!readable) return unavailable(readable.error());
  (*readable)["id"] = row.ID;
  return json(200, *readable);
}

Answer ApiRoutes::exportPcapng(const Params& params) {
  const SearchRequest request = ParseSearchRequest(params, unit_, kExportLimits);
  if (request.error) return paramError(*request.error);
  // Asks for exactly the limit, since a capture file has no place for a next cursor.
  Checked<std::vector<TraceData>> rows = reader_.Search(request.filter, request.limit);
  if (!rows) return unavailable(rows.error());
  PcapngWriter writer(unit_);
  for (const TraceData& row : *rows) writer.add(row);
  return {200, "application/vnd.tcpdump.pcapng", writer.take(), "traces.pcapng"};
}

}  // namespace nimbrel::web
