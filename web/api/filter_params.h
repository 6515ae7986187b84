// The query parameters of a search or an export, checked: a bad one is named in the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "web/config/web_config.h"
#include "web/store/trace_query.h"

namespace nimbrel::web {

using Params = std::map<std::string, std::string>;

struct ParamError {
  std::string parameter;
  std::string message;
};

struct SearchRequest {
  TraceFilter filter;
  std::size_t limit = 0;
  std::optional<ParamError> error;
};

struct Limits {
  std::size_t byDefault;
  std::size_t most;
};
inline constexpr Limits kSearchLimits{100, 10000};
inline constexpr Limits kExportLimits{10000, 100000};

// task (0 to 4294967295), imsi (1 to 15 bytes, matched exactly), ifType (a comma-separated list
// of 0 to 255), from and to (timestamps in the unit, or UTC times such as 2024-05-01T10:00:00Z
// or 2024-05-01T10:00:00.250), limit, after (a cursor from an earlier answer's next). Empty
// parameters count as not given; unknown ones are refused.
SearchRequest ParseSearchRequest(const Params& params, TimestampUnit unit, Limits limits);

// The cursor's text, as after takes it: "<timestamp>_<id>".
std::string cursorText(const Cursor& cursor);

// A UTC time (see from) as ticks of the unit since 1970; nullopt when it is not one.
std::optional<std::int64_t> parseUtcTime(const std::string& text, TimestampUnit unit);

}  // namespace nimbrel::web
