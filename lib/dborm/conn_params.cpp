// Parsing of the connection parameters.
#include "lib/dborm/conn_params.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <optional>

#include "lib/dborm/duration_text.h"
#include "lib/log/line_safe.h"

namespace nimbrel::dborm {

using log::quoted;

namespace {

// Gives 0 to 15 for a hex digit in either case, and -1 for anything else, which percentDecode
// turns into an error.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; "+" stays as it is, since values are often SQL expressions.
MaybeError percentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A digit that would lie past the end counts as -1, so a text ending in "%" or "%2" is
    // rejected without reading beyond it.
    const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return Error(fmt::format("invalid URL escape {}", quoted(text.substr(i, 3))));
    }
    // For "%27" this is 2 * 16 + 7 = 39, the single quote. The two digits are skipped below, and
    // the loop's own step passes the percent sign.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return std::nullopt;
}

MaybeError parseBool(const std::string& value, bool& out) {
  if (value == "1" || value == "true" || value == "TRUE" || value == "True") {
    out = true;
  } else if (value == "0" || value == "false" || value == "FALSE" || value == "False") {
    out = false;
  } else {
    return Error("invalid bool value: " + value);
  }
  return std::nullopt;
}

// Names that go into SQL text unquoted: letters, digits and "_", not starting with a digit.
bool isIdentifier(std::string_view name, bool digitFirstAllowed) {
  if (name.empty()) return false;
  if (!digitFirstAllowed && name[0] >= '0' && name[0] <= '9') return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Splits at commas and keeps the order. An empty piece fails isIdentifier, so "", "a,,b" and "a,"
// are errors. Clearing first means that a repeated charset parameter replaces the earlier list
// instead of adding to it.
MaybeError parseCharsets(const std::string& value, std::vector<std::string>& out) {
  out.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    // Without a further comma the length is npos, which makes substr take the rest of the text.
    std::string name = value.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!isIdentifier(name, true)) return Error("invalid charset name: " + quoted(name));
    out.push_back(std::move(name));
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
}

MaybeError parseTimeout(const std::string& name, const std::string& value, unsigned& seconds) {
  const std::optional<std::chrono::nanoseconds> d = parseDuration(value);
  if (!d) return Error(fmt::format("invalid duration for {}: {}", name, quoted(value)));
  if (d->count() < 0) return Error(fmt::format("{} must not be negative: {}", name, value));
  constexpr std::int64_t kSecond = 1'000'000'000;
  // Rounds up so that a short timeout cannot become 0, which would mean none: 300 ms gives 0 + 1 =
  // 1, 1500 ms gives 1 + 1 = 2, and exactly 2 s stays 2.
  const std::int64_t whole = d->count() / kSecond + (d->count() % kSecond != 0 ? 1 : 0);
  seconds = whole > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                         : static_cast<unsigned>(whole);
  return std::nullopt;
}

// A name that matches none of the known ones exactly, including one in different case, falls
// through to the system variables. Those pile up when repeated, while for the other stored
// parameters the last value wins.
MaybeError applyParam(const std::string& name, const std::string& value, ConnParams& out) {
  if (name == "charset") return parseCharsets(value, out.charsets);
  if (name == "collation") {
    out.collation = value;
    out.collationGiven = true;
    return std::nullopt;
  }
  if (name == "parseTime") {
    bool ignored = false;  // only concerns time values read back, and nothing is read
    return parseBool(value, ignored);
  }
  if (name == "interpolateParams") return parseBool(value, out.interpolateParams);
  if (name == "timeout") return parseTimeout(name, value, out.connectTimeout);
  if (name == "readTimeout") return parseTimeout(name, value, out.readTimeout);
  if (name == "writeTimeout") return parseTimeout(name, value, out.writeTimeout);
  if (!isIdentifier(name, false)) return Error("invalid system variable name: " + quoted(name));
  out.systemVariables.emplace_back(name, value);
  return std::nullopt;
}

}  // namespace

// Stops at the first error, leaving in out what was parsed before it, so out is only meaningful on
// success.
MaybeError parseConnParams(std::string_view text, ConnParams& out) {
  out = ConnParams{};
  std::string value;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    // Decoding comes after the splitting, so "%26" puts an "&" into a value without ending the
    // item. Only the first "=" separates, so later ones belong to the value.
    if (MaybeError error = percentDecode(item.substr(eq + 1), value)) return error;
    if (MaybeError error = applyParam(std::string(item.substr(0, eq)), value, out)) return error;
  }
  return std::nullopt;
}

}  // namespace nimbrel::dborm
