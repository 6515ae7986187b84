// The web section is read here; the rest goes through the service's own configuration decoder so
// that both programs read one database section alike.
#include "web/config/web_config.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "nimbrel/config/yaml_document.h"

namespace nimbrel::web {
namespace {

struct UnitName {
  std::string_view name;
  TimestampUnit unit;
};
// Read in both directions, by readWebSection from name to unit and by unitName back. A new unit
// needs a row here and a case in unitDigits.
constexpr std::array<UnitName, 4> kUnits = {{{"s", TimestampUnit::kSeconds},
                                             {"ms", TimestampUnit::kMillis},
                                             {"us", TimestampUnit::kMicros},
                                             {"ns", TimestampUnit::kNanos}}};

// Writes each value into web as it goes, so after an error web may be partly changed;
// DecodeWebConfig then returns the error and drops it.
MaybeError readWebSection(const config::YamlNode& section, WebSettings& web) {
  // A "web:" with nothing after it counts as an absent section.
  if (section.isNull()) return std::nullopt;
  if (!section.isMap()) return Error("web: not a mapping");
  for (const auto& [key, value] : section.entries()) {
    const std::string_view name = key.text();
    if (value.isNull()) continue;  // keeps the default, as the service's keys do
    // Tested before the name is looked at, so a list or mapping is refused even under a key not
    // handled below, while a single value there is ignored.
    if (!value.isScalar()) return Error(fmt::format("web.{}: not a single value", name));
    const std::string text(value.text());
    if (name == "addr") {
      web.Addr = text;
    } else if (name == "tlsCert") {
      web.TlsCert = text;
    } else if (name == "tlsKey") {
      web.TlsKey = text;
    } else if (name == "users") {
      web.Users = text;
    } else if (name == "timestampUnit") {
      // Names must match exactly: "MS" is refused, not taken as "ms".
      bool known = false;
      for (const UnitName& unit : kUnits) {
        if (unit.name == text) {
          web.Unit = unit.unit;
          known = true;
        }
      }
      if (!known) {
        return Error(fmt::format("web.timestampUnit: \"{}\" is not one of s, ms, us, ns", text));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

int unitDigits(TimestampUnit unit) {
  switch (unit) {
    case TimestampUnit::kSeconds:
      return 0;
    case TimestampUnit::kMillis:
      return 3;
    case TimestampUnit::kMicros:
      return 6;
    case TimestampUnit::kNanos:
      return 9;
  }
  // Reached only by a value outside the enumerators; it agrees with the default unit,
  // microseconds.
  return 6;
}

std::string_view unitName(TimestampUnit unit) {
  for (const UnitName& entry : kUnits) {
    if (entry.unit == unit) return entry.name;
  }
  return "us";
}

// Multiplies by ten once per digit: milliseconds have 3, giving 1000. The largest result,
// 1000000000 for nanoseconds, fits easily.
std::int64_t unitsPerSecond(TimestampUnit unit) {
  std::int64_t ticks = 1;
  for (int i = 0; i < unitDigits(unit); ++i) ticks *= 10;
  return ticks;
}

// The text is parsed twice, first by the service's decoder and then as plain YAML for the web
// section. An error from the service's decoder is therefore reported before one in web.
Checked<WebConfig> DecodeWebConfig(std::string_view text) {
  config::DecodeResult service = config::DecodeConfig(text);
  if (service.error) return *service.error;
  WebConfig config;
  config.Logger = service.config.Logger;
  config.Database = service.config.Database;
  Checked<config::YamlDocument> document = config::ReadYaml(text);
  if (!document) return document.error();
  const config::YamlNode root = document->root();
  // A document without a mapping at its root has no web section, so the web defaults stand.
  if (!root.isMap()) return config;
  for (const auto& [key, value] : root.entries()) {
    if (key.text() != "web") continue;
    if (MaybeError error = readWebSection(value, config.Web)) return *error;
  }
  return config;
}

}  // namespace nimbrel::web
