// Parsing the connection parameters, looking collations up, and working out the plan.
#include "lib/dborm/connect_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

#include "lib/dborm/text.h"
#include "lib/log/line_safe.h"

namespace nimbrel::dborm {

using log::quoted;

namespace {

// Returns -1 for a character that is no hex digit; both cases of a to f count, so "%2f" and "%2F"
// decode alike.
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
    // The bounds are tested before each read, so an escape cut off by the end of the text takes
    // the error path below.
    const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return Error(fmt::format("invalid URL escape {}", quoted(text.substr(i, 3))));
    }
    // High digit times 16 plus low digit: "%3D" gives 3 * 16 + 13 = 61, an equals sign.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return std::nullopt;
}

// Accepts just these spellings; on an error out keeps the value it had.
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

// Each name is checked because sessionCharset writes it into SQL without quotes. A leading digit
// is allowed here, unlike in system variable names. At least one name is stored on success, since
// an empty value is itself an invalid name.
MaybeError parseCharsets(const std::string& value, std::vector<std::string>& out) {
  out.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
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
  // A remainder adds one second, because 0 stands for no timeout: 200 ms must become 1, not 0. The
  // result is then capped at the largest unsigned value instead of wrapping round.
  const std::int64_t whole = d->count() / kSecond + (d->count() % kSecond != 0 ? 1 : 0);
  seconds = whole > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                         : static_cast<unsigned>(whole);
  return std::nullopt;
}

// The known names are tested first, so none of them ends up in the SET statement. collationGiven
// is kept apart from the text so that "collation=" still counts as given.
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

// Announced when the parameters name no collation; it gives utf8mb4_general_ci.
constexpr const char* kDefaultCharset = "utf8mb4";
constexpr unsigned kDefaultPort = 3306;

// Empty text means the default port; an empty result means the text is no valid port, which
// makeConnectPlan records as a refusal.
std::optional<unsigned> parsePort(const std::string& text) {
  if (text.empty()) return kDefaultPort;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that does not fit, so the end check is what rejects
  // "3306x". Overflow shows up in ec, and 0 and 65536 fail the range check.
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// The charset pointer is null when the client library does not know the name; the statement is
// still sent, and Connection::setCharset then leaves the library's own character set as it is.
SessionCharset sessionCharset(const std::string& charset, const std::string& collation) {
  std::string statement = "SET NAMES " + charset;
  if (!collation.empty()) statement += " COLLATE " + collation;
  return {std::move(statement), findCharset(charset)};
}

// Joins all variables into one statement, so a = 1 and b = 2 give "SET a = 1, b = 2". Values go in
// as written, so a text value must bring its own quotes. With no variables the result is empty and
// Connection::open sends nothing.
std::string setVariables(const ConnParams& params) {
  std::string out;
  for (const auto& [name, value] : params.systemVariables) {
    out += out.empty() ? "SET " : ", ";
    out += name + " = " + value;
  }
  return out;
}

}  // namespace

// Starts from defaults, so nothing from an earlier parse survives in out. Empty items, as in
// "a=1&&b=2", have no "=" and are skipped.
MaybeError parseConnParams(std::string_view text, ConnParams& out) {
  out = ConnParams{};
  std::string value;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (MaybeError error = percentDecode(item.substr(eq + 1), value)) return error;
    if (MaybeError error = applyParam(std::string(item.substr(0, eq)), value, out)) return error;
  }
  return std::nullopt;
}

std::optional<CollationInfo> findCollation(std::string_view name) {
  // The library looks up by number only, so walk every possible two-byte collation id; this
  // runs once at start-up.
  for (unsigned id = 1; id <= 0xFFFF; ++id) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(id);
    // Ids without an entry are passed over, since the numbering has gaps. The name comparison is
    // exact, including case.
    if (info == nullptr || info->name == nullptr || name != info->name) continue;
    // Looking the character set up by name yields its default collation, so equal names mean that
    // announcing the character set alone already selects this collation.
    const MARIADB_CHARSET_INFO* byCharset = findCharset(info->csname);
    return CollationInfo{info->csname, byCharset != nullptr && name == byCharset->name};
  }
  return std::nullopt;
}

const MARIADB_CHARSET_INFO* findCharset(const std::string& name) {
  return mariadb_get_charset_by_name(name.c_str());
}

// The comparison is exact and in lower case; makeConnectPlan passes the name as the client library
// spells it.
bool unsafeForClientEscaping(std::string_view charset) {
  constexpr std::array<std::string_view, 5> kUnsafe = {"big5", "cp932", "gb18030", "gbk", "sjis"};
  return std::find(kUnsafe.begin(), kUnsafe.end(), charset) != kUnsafe.end();
}

// Has two ways to report trouble: a returned error stops start-up, while out.refusal lets start-up
// go on and makes Connection::open fail each time before it touches the network.
MaybeError makeConnectPlan(const std::string& user, const std::string& password,
                           const std::string& host, const std::string& port,
                           const std::string& name, const ConnParams& params, ConnectPlan& out) {
  out = ConnectPlan{};
  out.host = host.empty() ? "127.0.0.1" : host;
  out.user = user;
  out.password = password;
  out.database = name;
  out.connectTimeout = params.connectTimeout;
  out.readTimeout = params.readTimeout;
  out.writeTimeout = params.writeTimeout;
  out.interpolateParams = params.interpolateParams;
  out.setVariables = setVariables(params);
  if (std::optional<unsigned> number = parsePort(port)) {
    out.port = *number;
  } else {
    // The plan is still completed after a bad port, so that the interpolateParams check below can
    // stop start-up. An unknown collation replaces this refusal.
    out.refusal = Error("invalid port " + quoted(port));
  }

  out.handshakeCharset = kDefaultCharset;
  std::optional<CollationInfo> collation;
  if (params.collationGiven) {
    collation = findCollation(params.collation);
    if (!collation) {
      out.refusal = Error("unknown collation: " + quoted(params.collation));
      // Returns success on purpose, since the failure is carried by refusal. The rest of the plan
      // can stay unfilled because open reads refusal first.
      return std::nullopt;
    }
    if (params.interpolateParams && unsafeForClientEscaping(collation->charset)) {
      return Error(fmt::format(
          "interpolateParams cannot be used with collation {}: its character set {} is not "
          "safe for escaping on the client side",
          params.collation, collation->charset));
    }
    // The handshake can only announce a character set by name, which gives its default
    // collation; any other collation is set by the statement below.
    out.handshakeCharset = collation->charset;
  }
  // Stays empty when no collation was given, which makes sessionCharset leave out the COLLATE
  // part.
  const std::string named = params.collationGiven ? params.collation : std::string();
  for (const std::string& charset : params.charsets) {
    out.charsets.push_back(sessionCharset(charset, named));
  }
  // With no charset list, the handshake alone is enough for a default collation. Another one, say
  // utf8mb4_bin, needs "SET NAMES utf8mb4 COLLATE utf8mb4_bin". When charsets are listed, their
  // statements already carry the collation.
  if (params.charsets.empty() && collation && !collation->isCharsetDefault) {
    out.charsets.push_back(sessionCharset(collation->charset, named));
  }
  return std::nullopt;
}

}  // namespace nimbrel::dborm
