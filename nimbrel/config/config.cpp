// Loading of the YAML configuration over its defaults, and the log level it names.
#include "nimbrel/config/config.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <variant>

#include "lib/global/whole_file.h"
#include "nimbrel/config/quote.h"
#include "nimbrel/config/utf8.h"
#include "nimbrel/config/yaml_document.h"

namespace nimbrel::config {
namespace {

// --- Numbers ---------------------------------------------------------------------------------

bool allOf(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [digits] ['.' [digits]] [('e'|'E') ['+'|'-'] digits], with a digit before or after the point.
bool isYamlFloat(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && isDecimal(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDecimal(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!allOf(text.substr(i), isDecimal)) return false;
    i = text.size();
  }
  return i == text.size();
}

std::optional<std::int64_t> withSign(std::uint64_t magnitude, bool negative) {
  constexpr std::uint64_t kMaxPositive = 0x7FFFFFFFFFFFFFFFULL;
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  return static_cast<std::int64_t>(0 - magnitude);  // two's complement; -2^63 included
}

// A plain YAML number as a signed 64-bit integer: decimal, 0x hexadecimal, 0o octal, or a
// decimal fraction or exponent form cut toward zero. Nothing when out of range or not a number.
std::optional<std::int64_t> parseYamlInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 0;
  std::string_view digits;
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && allOf(text.substr(2), isHex)) {
    base = 16, digits = text.substr(2);
  } else if (text.size() > 2 && text[0] == '0' && text[1] == 'o' &&
             allOf(text.substr(2), isOctal)) {
    base = 8, digits = text.substr(2);
  } else if (allOf(text, isDecimal)) {
    base = 10, digits = text;
  }
  if (base != 0) {
    std::uint64_t magnitude = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return withSign(magnitude, negative);
  }
  if (!isYamlFloat(text)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  value = std::trunc(negative ? -value : value);
  // 2^63 is exact as a double; every double below it and at or above -2^63 fits.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// --- Decoding --------------------------------------------------------------------------------

Error errorAt(const YamlNode& node, const std::string& text) {
  const std::optional<int> line = node.line();
  if (!line) return Error("yaml: " + text);
  return Error(fmt::format("yaml: line {}: {}", *line, text));
}

std::string describe(const YamlNode& node) {
  if (node.isSequence()) return "a sequence";
  if (node.isMap()) return "a mapping";
  if (node.isScalar()) {
    const bool quoted = node.tag().empty() && !node.isPlain();
    return (quoted ? "quoted " : "") + quoteText(node.text());
  }
  return "null";
}

// Only an untagged plain scalar, or one tagged as a number, is a number: "1" in quotes is a text.
bool mayBeNumber(const YamlNode& node) {
  return node.isScalar() &&
         ((node.tag().empty() && node.isPlain()) || node.tag() == "tag:yaml.org,2002:int" ||
          node.tag() == "tag:yaml.org,2002:float");
}

// The values an integer key accepts.
struct Range {
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
};

template <typename Section>
struct Field {
  std::string_view key;
  std::variant<std::string Section::*, std::int64_t Section::*, bool Section::*> member;
  Range range{};  // integer keys only
};

template <typename Section>
MaybeError decodeValue(const YamlNode& key, const YamlNode& value, std::string_view name,
                       std::string Section::*member, const Range&, Section& section) {
  if (!value.isScalar()) {
    return errorAt(key, fmt::format("cannot unmarshal {} into {} (text)", describe(value), name));
  }
  section.*member = value.text();
  return std::nullopt;
}

template <typename Section>
MaybeError decodeValue(const YamlNode& key, const YamlNode& value, std::string_view name,
                       std::int64_t Section::*member, const Range& range, Section& section) {
  std::optional<std::int64_t> number;
  if (mayBeNumber(value)) number = parseYamlInteger(value.text());
  if (!number) {
    return errorAt(key,
                   fmt::format("cannot unmarshal {} into {} (integer)", describe(value), name));
  }
  if (*number < range.low || *number > range.high) {
    return errorAt(key, fmt::format("{} must be between {} and {}, not {}", name, range.low,
                                    range.high, *number));
  }
  section.*member = *number;
  return std::nullopt;
}

// The YAML 1.2 core schema's booleans; a quoted "true" is a text.
template <typename Section>
MaybeError decodeValue(const YamlNode& key, const YamlNode& value, std::string_view name,
                       bool Section::*member, const Range&, Section& section) {
  const bool plain = value.isScalar() && ((value.tag().empty() && value.isPlain()) ||
                                          value.tag() == "tag:yaml.org,2002:bool");
  const std::string_view text = plain ? value.text() : std::string_view();
  if (text == "true" || text == "True" || text == "TRUE") {
    section.*member = true;
  } else if (text == "false" || text == "False" || text == "FALSE") {
    section.*member = false;
  } else {
    return errorAt(
        key, fmt::format("cannot unmarshal {} into {} (true or false)", describe(value), name));
  }
  return std::nullopt;
}

template <typename Section>
MaybeError decodeSection(const YamlNode& key, const YamlNode& node, std::string_view name,
                         std::span<const Field<Section>> fields, Section& section) {
  if (node.isNull()) return std::nullopt;
  if (!node.isMap()) {
    return errorAt(key, fmt::format("cannot unmarshal {} into {} (mapping)", describe(node), name));
  }
  for (const auto& entry : node.entries()) {
    if (!entry.first.isScalar() || entry.second.isNull()) continue;
    for (const Field<Section>& field : fields) {
      if (field.key != entry.first.text()) continue;
      const std::string qualified = fmt::format("{}.{}", name, field.key);
      MaybeError error = std::visit(
          [&](auto member) {
            return decodeValue(entry.first, entry.second, qualified, member, field.range, section);
          },
          field.member);
      if (error) return error;
    }
  }
  return std::nullopt;
}

constexpr std::array<Field<LoggerConfig>, 4> kLoggerFields = {{
    {"file", &LoggerConfig::File},
    {"level", &LoggerConfig::Level},
    {"duration", &LoggerConfig::Duration},
    {"count", &LoggerConfig::Count},
}};

constexpr std::array<Field<GtpConfig>, 2> kGtpFields = {{
    {"addr", &GtpConfig::Addr},
    {"reusePort", &GtpConfig::ReusePort},
}};

// `backup` is accepted, like any key not listed here, and read by nothing.
constexpr std::array<Field<DbConfig>, 7> kDatabaseFields = {{
    {"type", &DbConfig::Type},
    {"user", &DbConfig::User},
    {"password", &DbConfig::Password},
    {"host", &DbConfig::Host},
    {"port", &DbConfig::Port},
    {"name", &DbConfig::Name},
    {"connParam", &DbConfig::ConnParam},
}};

// More inserts at once than datagram workers gain nothing, and each batch connection is a
// thread. A batch of 10,000 rows holds about 40 MiB; a batch waits a minute at most, so that
// what a kill can cost stays bounded in time as well. A spool of a terabyte takes hours to
// replay already.
constexpr std::array<Field<StoreConfig>, 6> kStoreFields = {{
    {"mode", &StoreConfig::Mode},
    {"connections", &StoreConfig::Connections, {1, 1024}},
    {"batchRows", &StoreConfig::BatchRows, {1, 10000}},
    {"batchMillis", &StoreConfig::BatchMillis, {0, 60000}},
    {"spool", &StoreConfig::Spool},
    {"spoolBytes", &StoreConfig::SpoolBytes, {1, 1099511627776}},
}};

// An hour is far beyond any healthy run, and keeps the limit countable in milliseconds. A week of
// capture files is more than anyone reads back, and already millions of files.
constexpr std::array<Field<DissectorConfig>, 3> kDissectorFields = {{
    {"mode", &DissectorConfig::Mode},
    {"timeout", &DissectorConfig::Timeout, {1, 3600}},
    {"keepSeconds", &DissectorConfig::KeepSeconds, {0, 604800}},
}};

// A pool wider than the thread-per-datagram limit gains nothing; a queue entry costs a few
// dozen bytes besides its datagram; the system doubles a receive buffer size and keeps it
// below 2 GiB.
constexpr std::array<Field<IntakeConfig>, 3> kIntakeFields = {{
    {"workers", &IntakeConfig::Workers, {0, 1024}},
    {"queue", &IntakeConfig::Queue, {1, 1048576}},
    {"receiveBuffer", &IntakeConfig::ReceiveBuffer, {0, 536870912}},
}};

// A table costs at most about 12 KiB (docs/operating.md); a day is longer than any idle time
// worth keeping a table for.
constexpr std::array<Field<Http2Config>, 3> kHttp2Fields = {{
    {"connectionTables", &Http2Config::ConnectionTables},
    {"maxConnections", &Http2Config::MaxConnections, {1, 1048576}},
    {"connectionIdleSeconds", &Http2Config::ConnectionIdleSeconds, {1, 86400}},
}};

// A stats line a day at the most: a longer period tells nothing a scrape would not.
constexpr std::array<Field<MetricsConfig>, 2> kMetricsFields = {{
    {"addr", &MetricsConfig::Addr},
    {"logEvery", &MetricsConfig::LogEvery, {0, 86400}},
}};

constexpr std::array<Field<AdminConfig>, 5> kAdminFields = {{
    {"user", &AdminConfig::User},
    {"passwordFile", &AdminConfig::PasswordFile},
    {"accountHost", &AdminConfig::AccountHost},
    {"readUser", &AdminConfig::ReadUser},
    {"readPasswordFile", &AdminConfig::ReadPasswordFile},
}};

// At least a day is kept, so that today's partition is never old enough to go; partitions are
// made at most a month ahead: the server handles every partition at each open of the table.
constexpr std::array<Field<RetentionConfig>, 2> kRetentionFields = {{
    {"days", &RetentionConfig::Days, {1, 36500}},
    {"aheadDays", &RetentionConfig::AheadDays, {1, 31}},
}};

MaybeError decodeDocument(const YamlNode& root, YamlConfig& config) {
  if (root.isNull()) return std::nullopt;  // empty, or only comments
  if (!root.isMap()) {
    return errorAt(
        root, fmt::format("cannot unmarshal {} into the configuration (mapping)", describe(root)));
  }
  for (const auto& entry : root.entries()) {
    if (!entry.first.isScalar()) continue;
    const std::string name(entry.first.text());
    MaybeError error;
    if (name == "logger") {
      error = decodeSection<LoggerConfig>(entry.first, entry.second, name, kLoggerFields,
                                          config.Logger);
    } else if (name == "gtp") {
      error = decodeSection<GtpConfig>(entry.first, entry.second, name, kGtpFields, config.Gtp);
    } else if (name == "database") {
      error = decodeSection<DbConfig>(entry.first, entry.second, name, kDatabaseFields,
                                      config.Database);
    } else if (name == "store") {
      error =
          decodeSection<StoreConfig>(entry.first, entry.second, name, kStoreFields, config.Store);
    } else if (name == "dissector") {
      error = decodeSection<DissectorConfig>(entry.first, entry.second, name, kDissectorFields,
                                             config.Dissector);
    } else if (name == "intake") {
      error = decodeSection<IntakeConfig>(entry.first, entry.second, name, kIntakeFields,
                                          config.Intake);
    } else if (name == "http2") {
      error =
          decodeSection<Http2Config>(entry.first, entry.second, name, kHttp2Fields, config.Http2);
    } else if (name == "metrics") {
      error = decodeSection<MetricsConfig>(entry.first, entry.second, name, kMetricsFields,
                                           config.Metrics);
    } else if (name == "admin") {
      error =
          decodeSection<AdminConfig>(entry.first, entry.second, name, kAdminFields, config.Admin);
    } else if (name == "retention") {
      error = decodeSection<RetentionConfig>(entry.first, entry.second, name, kRetentionFields,
                                             config.Retention);
    }
    if (error) return error;
  }
  return std::nullopt;
}

// Lower case as far as it matters for the level names: the ASCII capitals, and the two
// non-ASCII letters whose lower case is ASCII (U+0130 to "i", the Kelvin sign U+212A to "k").
// Every other non-ASCII character lowers to a non-ASCII one, so a text holding one names no
// level; the same holds for bytes that are not UTF-8.
std::optional<std::string> lowerForLevelLookup(std::string_view text) {
  std::string lower;
  while (!text.empty()) {
    const std::optional<DecodedCodePoint> next = decodeUtf8(text);
    if (!next) return std::nullopt;
    const char32_t cp = next->codePoint;
    if (cp >= 'A' && cp <= 'Z') {
      lower.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if (cp < 0x80) {
      lower.push_back(static_cast<char>(cp));
    } else if (cp == 0x130) {
      lower.push_back('i');
    } else if (cp == 0x212A) {
      lower.push_back('k');
    } else {
      return std::nullopt;
    }
    text.remove_prefix(next->width);
  }
  return lower;
}

}  // namespace

DecodeResult DecodeConfig(std::string_view text) {
  DecodeResult result;
  const Checked<YamlDocument> document = ReadYaml(text);
  if (!document) {
    result.error = document.error();
  } else {
    result.error = decodeDocument(document->root(), result.config);
  }
  if (result.error) result.config = YamlConfig{};
  return result;
}

LoadResult LoadConfigFile(const std::string& path) {
  const Checked<std::string> content = readWholeFile(path);
  if (!content) {
    return LoadResult{.exitStatus = 2,
                      .failureLine = "Read yaml config file error: " + content.error().message()};
  }
  DecodeResult decoded = DecodeConfig(*content);
  if (decoded.error) {
    return LoadResult{.exitStatus = 3,
                      .failureLine = "Unmarshal error: " + decoded.error->message()};
  }
  return LoadResult{.config = std::move(decoded.config)};
}

YamlConfig ReadConfig(const std::string& path) {
  LoadResult loaded = LoadConfigFile(path);
  if (loaded.exitStatus != 0) {
    const std::string line = loaded.failureLine + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::exit(loaded.exitStatus);
  }
  return std::move(loaded.config);
}

log::LogLevel GetLogLevel(const YamlConfig& config) {
  const std::optional<std::string> lower = lowerForLevelLookup(config.Logger.Level);
  for (log::LogLevel level = log::kTrace; lower && level <= log::kOff; ++level) {
    if (*lower == log::LevelName(level)) return level;
  }
  return log::kDebug;
}

}  // namespace nimbrel::config
