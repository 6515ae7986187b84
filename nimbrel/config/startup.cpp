/*
 * Turns the command line into a configuration path, or ends the process with the parser's status
 * once its texts are written and flushed.
 */
#include "nimbrel/config/startup.h"

#include <cstdlib>

#include "nimbrel/config/command_line.h"

namespace nimbrel::config {

void WriteAll(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void FailStartup(const std::string& message, const Error& error, int status) {
  WriteAll(stdout, message + " " + error.message() + "\n");
  std::exit(status);
}

std::string ConfigPathOrExit(std::span<const std::string> args,
                             std::string_view defaultConfigPath) {
  CommandLine options = ParseCommandLine(args, defaultConfigPath);
  if (options.exitStatus) {
    WriteAll(stdout, options.out);
    WriteAll(stderr, options.err);
    std::exit(*options.exitStatus);
  }
  // A member of a local is not moved implicitly on return; without std::move the string would be
  // copied.
  return std::move(options.configPath);
}

}  // namespace nimbrel::config
