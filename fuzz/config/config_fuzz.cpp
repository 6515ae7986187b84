// Fuzzes the configuration decoder: any text either decodes over the defaults or gives one
// error line; never a crash, an exception or a multi-line error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nimbrel/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nimbrel::config::DecodeResult result = nimbrel::config::DecodeConfig(text);
  if (result.error) {
    if (result.error->message().find('\n') != std::string::npos) std::abort();
    return 0;
  }
  const nimbrel::log::LogLevel level = nimbrel::config::GetLogLevel(result.config);
  if (level < nimbrel::log::kTrace || level > nimbrel::log::kOff) std::abort();
  return 0;
}
