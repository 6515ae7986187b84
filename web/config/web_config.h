// The trace browser's configuration: the web section of its YAML file, and the service's logger
// and database sections, read the same way the service reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/global/checked.h"
#include "nimbrel/config/config.h"

namespace nimbrel::web {

inline constexpr std::string_view kDefaultWebAddr = "127.0.0.1:8080";
inline constexpr std::string_view kDefaultWebConfigPath = "./etc/nimbrel-web.yaml";

// The unit of trace timestamps, as the senders put them: s, ms, us or ns.
enum class TimestampUnit { kSeconds, kMillis, kMicros, kNanos };

// Digits after the decimal point of one unit (0, 3, 6, 9): pcapng's if_tsresol.
int unitDigits(TimestampUnit unit);
// "s", "ms", "us" or "ns".
std::string_view unitName(TimestampUnit unit);
// Ticks of the unit in one second.
std::int64_t unitsPerSecond(TimestampUnit unit);

struct WebSettings {
  std::string Addr{kDefaultWebAddr};
  std::string TlsCert;  // PEM file of the certificate (chain)
  std::string TlsKey;   // PEM file of its private key
  std::string Users;    // file of name:hash lines
  TimestampUnit Unit = TimestampUnit::kMicros;
};

struct WebConfig {
  WebSettings Web;
  config::LoggerConfig Logger;
  config::DbConfig Database;
};

// Decodes a configuration text: web.{addr,tlsCert,tlsKey,users,timestampUnit} over the defaults,
// and the logger and database sections as the service decodes them. Unknown keys are ignored. The
// error names the key or the YAML line.
[[nodiscard]] Checked<WebConfig> DecodeWebConfig(std::string_view text);

}  // namespace nimbrel::web
