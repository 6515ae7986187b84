// Parsing the connection parameters, looking collations up, and working out the plan.
#include "lib/store/connect_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

#include "lib/log/line_safe.h"
#include "lib/store/text.h"

namespace nimbrel::store {

using log::quoted;

namespace {

// Works the connection settings into a ConnectPlan in two steps. parseConnParams cuts the
// parameter text into pairs, decodes the values and hands each pair to applyParam, which fills a
// known field or keeps the pair as a system variable. makeConnectPlan then joins the result with
// the host, port and credentials, looks the collation up in the client library and builds the SET
// statements. Errors take two ways: a returned Error gives the caller no plan, while one put in
// refusal travels inside a plan.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; "+" stays as it is, since values are often SQL expressions.
Checked<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape cut off by the end of the text gives -1, just like a character that is not a hex
    // digit. "%27" gives 2 * 16 + 7 = 39, the single quote.
    const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return Error(fmt::format("invalid URL escape {}", quoted(text.substr(i, 3))));
    }
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

Checked<bool> parseBool(const std::string& value) {
  if (value == "1" || value == "true" || value == "TRUE" || value == "True") return true;
  if (value == "0" || value == "false" || value == "FALSE" || value == "False") return false;
  return Error("invalid bool value: " + value);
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

Checked<std::vector<std::string>> parseCharsets(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    // Without a further comma the count is npos, which takes the rest of the text.
    std::string name = value.substr(start, comma == std::string::npos ? comma : comma - start);
    // An empty name is refused too, so an empty value, a doubled comma or a trailing comma fails
    // the whole list. A leading digit is allowed here, unlike in variable names.
    if (!isIdentifier(name, true)) return Error("invalid charset name: " + quoted(name));
    out.push_back(std::move(name));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// Whole seconds, rounded up.
Checked<unsigned> parseTimeout(const std::string& name, const std::string& value) {
  const std::optional<std::chrono::nanoseconds> d = parseDuration(value);
  if (!d) return Error(fmt::format("invalid duration for {}: {}", name, quoted(value)));
  if (d->count() < 0) return Error(fmt::format("{} must not be negative: {}", name, value));
  constexpr std::int64_t kSecond = 1'000'000'000;
  // 1.5 s becomes 2, and a single nanosecond becomes 1. Rounding down would turn a short timeout
  // into 0, which stands for no timeout at all.
  const std::int64_t whole = d->count() / kSecond + (d->count() % kSecond != 0 ? 1 : 0);
  // A duration too long for unsigned is held at the largest value; a bare cast would wrap it to
  // some shorter time.
  return whole > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                      : static_cast<unsigned>(whole);
}

MaybeError applyParam(const std::string& name, const std::string& value, ConnParams& out) {
  if (name == "charset") return storeInto(parseCharsets(value), out.charsets);
  if (name == "collation") {
    // Taken unchecked here; makeConnectPlan does the lookup. The flag tells a collation given with
    // an empty value from one not given.
    out.collation = value;
    out.collationGiven = true;
    return std::nullopt;
  }
  if (name == "parseTime") {
    // Only concerns time values read back, and nothing is read: checked, then ignored.
    const Checked<bool> checked = parseBool(value);
    if (!checked) return checked.error();
    return std::nullopt;
  }
  if (name == "interpolateParams") return storeInto(parseBool(value), out.interpolateParams);
  if (name == "timeout") return storeInto(parseTimeout(name, value), out.connectTimeout);
  if (name == "readTimeout") return storeInto(parseTimeout(name, value), out.readTimeout);
  if (name == "writeTimeout") return storeInto(parseTimeout(name, value), out.writeTimeout);
  // Reached by every name not handled above, so a misspelt or differently cased parameter ends up
  // as a system variable. The name goes into the SET statement unquoted and must therefore be an
  // identifier; the value is kept as written, so a string has to bring its own quotes.
  if (!isIdentifier(name, false)) return Error("invalid system variable name: " + quoted(name));
  out.systemVariables.emplace_back(name, value);
  return std::nullopt;
}

// Announced when the parameters name no collation; it gives utf8mb4_general_ci.
constexpr const char* kDefaultCharset = "utf8mb4";
constexpr unsigned kDefaultPort = 3306;

std::optional<unsigned> parsePort(const std::string& text) {
  if (text.empty()) return kDefaultPort;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses trailing characters such as "3306x", and ec reports text that does not
  // start with a digit or a number too large for unsigned.
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

SessionCharset sessionCharset(const std::string& charset, const std::string& collation) {
  std::string statement = "SET NAMES " + charset;
  if (!collation.empty()) statement += " COLLATE " + collation;
  return {std::move(statement), findCharset(charset)};
}

std::string setVariables(const ConnParams& params) {
  std::string out;
  for (const auto& [name, value] : params.systemVariables) {
    // An empty out marks the first variable: a = 1 and b = 2 give "SET a = 1, b = 2". Without
    // variables the result stays empty, not a bare SET.
    out += out.empty() ? "SET " : ", ";
    out += name + " = " + value;
  }
  return out;
}

}  // namespace

Checked<ConnParams> parseConnParams(std::string_view text) {
  ConnParams out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    // The text shrinks with every item before any of the checks below can skip one, so the loop
    // always comes to an end.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first "=" splits the pair, so a value may itself contain "=". Decoding comes after
    // the splitting, which lets "%26" put a "&" into a value.
    const Checked<std::string> value = percentDecode(item.substr(eq + 1));
    if (!value) return value.error();
    if (MaybeError error = applyParam(std::string(item.substr(0, eq)), *value, out)) {
      return *std::move(error);
    }
  }
  return out;
}

std::optional<CollationInfo> findCollation(std::string_view name) {
  // The library looks up by number only, so walk every possible two-byte collation id; this
  // runs once at start-up.
  for (unsigned id = 1; id <= 0xFFFF; ++id) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(id);
    // Ids without a collation give null, so gaps in the numbering are passed over.
    if (info == nullptr || info->name == nullptr || name != info->name) continue;
    // Looking the character set up by name yields its default collation; the one asked for is the
    // default when both names agree.
    const MARIADB_CHARSET_INFO* byCharset = findCharset(info->csname);
    return CollationInfo{info->csname, byCharset != nullptr && name == byCharset->name};
  }
  return std::nullopt;
}

const MARIADB_CHARSET_INFO* findCharset(const std::string& name) {
  return mariadb_get_charset_by_name(name.c_str());
}

bool unsafeForClientEscaping(std::string_view charset) {
  constexpr std::array<std::string_view, 5> kUnsafe = {"big5", "cp932", "gb18030", "gbk", "sjis"};
  return std::find(kUnsafe.begin(), kUnsafe.end(), charset) != kUnsafe.end();
}

Checked<ConnectPlan> makeConnectPlan(const std::string& user, const std::string& password,
                                     const std::string& host, const std::string& port,
                                     const std::string& name, const ConnParams& params) {
  ConnectPlan out;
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
    // Does not return yet: the collation checks below may still have to stop start-up with an
    // Error. The port keeps its default meanwhile, and an unknown collation replaces this refusal.
    out.refusal = Error("invalid port " + quoted(port));
  }

  out.handshakeCharset = kDefaultCharset;
  // Past the block below, empty means that no collation was given, since an unknown one returns
  // from inside it.
  std::optional<CollationInfo> collation;
  if (params.collationGiven) {
    collation = findCollation(params.collation);
    if (!collation) {
      out.refusal = Error("unknown collation: " + quoted(params.collation));
      return out;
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
  // When empty, sessionCharset leaves the COLLATE part out.
  const std::string named = params.collationGiven ? params.collation : std::string();
  for (const std::string& charset : params.charsets) {
    out.charsets.push_back(sessionCharset(charset, named));
  }
  // The handshake alone is enough for a default collation. Another one, say utf8mb4_unicode_ci,
  // needs "SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci"; when charsets were listed, the loop
  // above has already put the collation into each statement.
  if (params.charsets.empty() && collation && !collation->isCharsetDefault) {
    out.charsets.push_back(sessionCharset(collation->charset, named));
  }
  return out;
}

}  // namespace nimbrel::store
