// Fuzzes the configuration reader and the command line. Every input is decoded as a configuration
// text: it either decodes over the defaults or gives one error line. The same input, split at
// its NUL bytes, is the argument list after the program path: it either names a configuration
// file or ends the process with status 0 (version or usage text) or 2 (an option error and the
// usage text). Never a crash, an exception or a multi-line configuration error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/config/command_line.h"
#include "nimbrel/config/config.h"

namespace {

constexpr std::string_view kProgram = "nimbrel";

void check(bool holds) {
  if (!holds) std::abort();
}

void fuzzConfig(std::string_view text) {
  const nimbrel::config::DecodeResult result = nimbrel::config::DecodeConfig(text);
  if (result.error) {
    check(result.error->message().find('\n') == std::string::npos);
    return;
  }
  const nimbrel::log::LogLevel level = nimbrel::config::GetLogLevel(result.config);
  check(level >= nimbrel::log::kTrace && level <= nimbrel::log::kOff);
}

void fuzzCommandLine(std::string_view text) {
  std::vector<std::string> args{std::string(kProgram)};
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\0', start);
    args.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const nimbrel::config::CommandLine parsed = nimbrel::config::ParseCommandLine(args);
  const std::string usage = nimbrel::config::usageText(kProgram);
  if (!parsed.exitStatus) {
    check(parsed.out.empty() && parsed.err.empty());
    // The path it names is what "-c <path>" names.
    const std::vector<std::string> again{std::string(kProgram), "-c", parsed.configPath};
    check(nimbrel::config::ParseCommandLine(again).configPath == parsed.configPath);
    return;
  }
  if (*parsed.exitStatus == 0) {
    check(parsed.out.empty() != parsed.err.empty());
    check(parsed.err.empty() || parsed.err == usage);
    check(parsed.out.empty() || parsed.out.starts_with("ZELM nimbrel version: "));
    return;
  }
  check(*parsed.exitStatus == 2 && parsed.out.empty());
  check(parsed.err.size() > usage.size() && parsed.err.ends_with(usage));
  const std::string_view message(parsed.err.data(), parsed.err.size() - usage.size());
  check(message.ends_with('\n'));
  check(message.starts_with("flag provided but not defined: -") ||
        message.starts_with("flag needs an argument: -") ||
        message.starts_with("invalid boolean value ") || message.starts_with("bad flag syntax: "));
}

}  // namespace

// libfyaml 0.7.12 loses the chunk list it grows while unescaping a quoted scalar of many
// escapes (a single-quoted value of a hundred doubled quotes leaks 8 KiB on fy_node_get_scalar,
// freed document or not). The configuration is read once per process, so the service only
// carries those bytes; the fuzzer would stop on them at every such input. The library is built
// without frame pointers, so a leak's fast-unwound stack ends in it and only the module can be
// named: that our own code frees what it takes from libfyaml, the configuration tests show under
// AddressSanitizer, where nothing is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfyaml.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzzConfig(text);
  fuzzCommandLine(text);
  return 0;
}
