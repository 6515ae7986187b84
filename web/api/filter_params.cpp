/*
 * Turns the query parameters into a checked SearchRequest, and converts UTC times and page cursors
 * to and from their text. ParseSearchRequest goes through the parameters in one pass, hands each
 * value to a parser that accepts it whole or not at all, and keeps the first error. It returns a
 * request even then, with a filter that may be half filled, so the caller must look at error
 * before using the rest.
 */
#include "web/api/filter_params.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>

namespace nimbrel::web {
namespace {

constexpr std::int64_t kLargestTask = 4294967295;
constexpr std::size_t kImsiBytes = 15;
constexpr std::size_t kMostIfTypes = 32;
constexpr std::array<std::string_view, 7> kKnownParams = {"task", "imsi",  "ifType", "from",
                                                          "to",   "limit", "after"};

// Accepts a text only when all of it is one number: blanks, a leading plus, trailing characters
// and values beyond 64 bits give nullopt. A minus sign is allowed.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseRanged(std::string_view text, std::int64_t least,
                                        std::int64_t most) {
  const std::optional<std::int64_t> value = parseInteger(text);
  if (!value || *value < least || *value > most) return std::nullopt;
  return value;
}

// Reads n digits at text[at] into value.
bool digits(const std::string& text, std::size_t at, std::size_t n, int& value) {
  // Keeps the loop inside the text, so callers may pass a position near or past its end.
  if (at + n > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parseUtcTime(const std::string& text, TimestampUnit unit) {
  // YYYY-MM-DDTHH:MM[:SS[.fraction]][Z]
  int year, month, day, hour, minute, second = 0;
  // The order matters: the length test comes before the first direct index, and 16 characters
  // cover everything up to the minutes.
  if (!digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute)) {
    return std::nullopt;
  }
  std::size_t at = 16;
  std::int64_t fraction = 0;  // in nanoseconds
  if (at < text.size() && text[at] == ':') {
    if (!digits(text, at + 1, 2, second)) return std::nullopt;
    at += 3;
    if (at < text.size() && text[at] == '.') {
      ++at;
      // Worth of the first fraction digit in nanoseconds. ".25" adds 2 * 100000000 and 5 *
      // 10000000, that is 250000000. After nine digits the scale is 0, so further digits are
      // accepted but add nothing.
      std::int64_t scale = 100000000;
      const std::size_t start = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        fraction += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
      if (at == start) return std::nullopt;
    }
  }
  if (at < text.size() && text[at] == 'Z') ++at;
  // Leftover text is refused, so an offset such as "+02:00" is an error and not silently read as
  // UTC.
  if (at != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // ok() refuses days the month does not have, such as 30 February. Second 60 is let through for
  // leap seconds and counts as the first second of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400LL +
                               hour * 3600LL + minute * 60LL + second;
  const std::int64_t perSecond = unitsPerSecond(unit);
  // With 1000 units per second the divisor is 1000000, so 250000000 ns become 250 units. Anything
  // finer than a unit is cut off, not rounded.
  return seconds * perSecond + fraction / (1000000000 / perSecond);
}

std::string cursorText(const Cursor& cursor) {
  return fmt::format("{}_{}", cursor.timestamp, cursor.id);
}

SearchRequest ParseSearchRequest(const Params& params, TimestampUnit unit, Limits limits) {
  SearchRequest request;
  request.limit = limits.byDefault;
  auto fail = [&request](std::string parameter, std::string message) {
    // The first error wins. Params is a sorted map, so with both from and limit bad, the answer
    // names from.
    if (!request.error) request.error = ParamError{std::move(parameter), std::move(message)};
  };
  for (const auto& [name, value] : params) {
    bool known = false;
    for (const std::string_view param : kKnownParams) known = known || param == name;
    if (!known) {
      fail(name, "unknown parameter");
      continue;
    }
    // Comes after the check for known names, so an unknown parameter is refused even when empty.
    if (value.empty()) continue;
    if (name == "task") {
      request.filter.task = parseRanged(value, 0, kLargestTask);
      if (!request.filter.task) fail(name, "not a task id (0 to 4294967295)");
    } else if (name == "imsi") {
      if (value.size() > kImsiBytes) fail(name, "longer than 15 bytes");
      request.filter.imsi = value;
    } else if (name == "ifType") {
      std::string_view rest = value;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // For "1,4" the first turn reads "1" and leaves "4"; the second finds no comma, reads all
        // that is left and ends the loop. An empty item before a comma is refused, while a comma
        // at the very end is accepted.
        const std::optional<std::int64_t> type = parseRanged(rest.substr(0, comma), 0, 255);
        if (!type) {
          fail(name, "not a list of interface types (0 to 255, separated by commas)");
          break;
        }
        request.filter.ifTypes.push_back(*type);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      if (request.filter.ifTypes.size() > kMostIfTypes) fail(name, "more than 32 types");
    } else if (name == "from" || name == "to") {
      // A plain number is tried first, so "2024" means tick 2024 and not the year.
      std::optional<std::int64_t> time = parseInteger(value);
      if (!time) time = parseUtcTime(value, unit);
      if (!time) fail(name, "neither a timestamp nor a UTC time (2024-05-01T10:00:00Z)");
      (name == "from" ? request.filter.from : request.filter.to) = time;
    } else if (name == "limit") {
      const std::optional<std::int64_t> limit =
          parseRanged(value, 1, static_cast<std::int64_t>(limits.most));
      if (limit) {
        request.limit = static_cast<std::size_t>(*limit);
      } else {
        fail(name, fmt::format("not a number from 1 to {}", limits.most));
      }
    } else if (name == "after") {
      // Undoes cursorText: "1714557600_42" gives timestamp 1714557600 and id 42. Both halves must
      // be whole numbers.
      const std::size_t underscore = value.rfind('_');
      const std::optional<std::int64_t> timestamp = underscore == std::string::npos
                                                        ? std::nullopt
                                                        : parseInteger(value.substr(0, underscore));
      const std::optional<std::int64_t> id = underscore == std::string::npos
                                                 ? std::nullopt
                                                 : parseInteger(value.substr(underscore + 1));
      if (timestamp && id) {
        request.filter.after = Cursor{*timestamp, *id};
      } else {
        fail(name, "not a cursor from an earlier answer's next");
      }
    }
  }
  return request;
}

}  // namespace nimbrel::web
