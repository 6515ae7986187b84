// A trace record in JSON: the record's JSON names, plus id, protocol and summary.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/wire/trace_data.h"

namespace nimbrel::web {

// Every field but rawMsg and decMsg, with protocol and summary: a row of a search's answer.
nlohmann::json RecordRowJson(const TraceData& record);

// The whole record, rawMsg as base64.
nlohmann::json RecordJson(const TraceData& record);

std::string Base64(std::span<const std::uint8_t> bytes);

// JSON text; bytes that are not UTF-8 (an IMSI is taken as sent) become U+FFFD.
std::string JsonText(const nlohmann::json& value);

}  // namespace nimbrel::web
