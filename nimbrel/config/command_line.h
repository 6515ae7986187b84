// Option handling: -c, -v/-version, -h/-help, with single or double dashes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::config {

inline constexpr std::string_view kDefaultConfigPath = "./etc/nimbrelconf.yaml";

// What the command line asks for. When exitStatus is set the process writes out to standard
// output and err to standard error and ends with that status; otherwise it goes on with the
// configuration file at configPath.
struct CommandLine {
  std::optional<int> exitStatus{};
  std::string out{};
  std::string err{};
  std::string configPath{};
};

// Parses args (args[0] is the program path, shown in the usage text). Processing stops at the
// first argument that does not begin with a dash, at a lone "-", or after "--". An option error
// gives its message and the usage text with status 2; -v/-version gives the version text and
// -h/-help the usage text, both with status 0, the version taking precedence.
// Without -c the configuration path is defaultConfigPath.
[[nodiscard]] CommandLine ParseCommandLine(std::span<const std::string> args,
                                           std::string_view defaultConfigPath = kDefaultConfigPath);

// "Usage of <program>:" and one entry per option, ordered by name.
std::string usageText(std::string_view program,
                      std::string_view defaultConfigPath = kDefaultConfigPath);

}  // namespace nimbrel::config
