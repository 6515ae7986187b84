// A small hand-written option parser: its messages and usage text are part of the interface.
#include "nimbrel/config/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "lib/global/build_info.h"
#include "nimbrel/config/quote.h"

namespace nimbrel::config {
namespace {

// Turns the program's arguments into a CommandLine that holds either the configuration path or an
// exit status with the text to print. ParseCommandLine reads the arguments from left to right,
// finds each name in kOptions and stores its value in a Settings, whose defaults stand for options
// not given. A malformed option ends parsing at once through optionError, while version and help
// wait until the loop is over, so "-v -x" is an error and prints no version. usageText lists the
// same table.
struct Settings {
  std::string configPath;
  bool v = false;
  bool version = false;
  bool h = false;
  bool help = false;
};

struct Option {
  std::string_view name;
  std::string_view help;
  bool Settings::*sw;  // the switch it sets; null for -c, which takes a value
};

// In the order of definition.
constexpr std::array<Option, 5> kOptions = {{
    {"c", "config file", nullptr},
    {"v", "print version", &Settings::v},
    {"version", "print version", &Settings::version},
    {"h", "print help", &Settings::h},
    {"help", "print help", &Settings::help},
}};

// Names match whole and by case, with no prefixes: "ver" is not found. The result points into the
// constant table and stays valid.
const Option* findOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Any other spelling, such as "yes" or the empty value of "-v=", gives nullopt, which the caller
// reports as an error rather than taking it as false.
std::optional<bool> parseSwitchValue(std::string_view value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

CommandLine optionError(const std::string& message, std::string_view program,
                        std::string_view defaultConfigPath) {
  return CommandLine{.exitStatus = 2,
                     .err = message + "\n" + usageText(program, defaultConfigPath)};
}

}  // namespace

std::string usageText(std::string_view program, std::string_view defaultConfigPath) {
  std::string text = fmt::format("Usage of {}:\n", program, defaultConfigPath);
  // Sorts a copy, since the table is constant; the listing runs c, h, help, v, version.
  std::array<Option, kOptions.size()> byName = kOptions;
  std::sort(byName.begin(), byName.end(),
            [](const Option& a, const Option& b) { return a.name < b.name; });
  for (const Option& option : byName) {
    // The entry's length decides the layout: "  -v" has 4 characters and keeps its help beside it,
    // while "  -help" and "  -c string" are longer and put it on the next line.
    std::string entry = fmt::format("  -{}", option.name);
    if (option.sw == nullptr) entry += " string";
    // One-letter switches keep their help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += option.help;
    if (option.sw == nullptr) {
      entry += fmt::format(" (default {})", quoteText(defaultConfigPath));
    }
    text += entry;
    text += '\n';
  }
  return text;
}

CommandLine ParseCommandLine(std::span<const std::string> args,
                             std::string_view defaultConfigPath) {
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  Settings settings{.configPath = std::string(defaultConfigPath)};
  std::size_t next = 1;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // A word without a dash, or a lone "-", ends the options; what follows is not looked at, so "x
    // -v" prints no version.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++next;  // "--" ends the options and is consumed
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Catches "---v" and "-=x", where no name can be read. It also ensures that name has a first
    // character that is not '=' for the search below.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return optionError(fmt::format("bad flag syntax: {}", arg), program, defaultConfigPath);
    }
    ++next;

    std::optional<std::string_view> value;
    // Splits at the first equals sign, so "-c=a=b" gives the name c and the value "a=b".
    if (const std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Option* option = findOption(name);
    if (option == nullptr) {
      return optionError(fmt::format("flag provided but not defined: -{}", name), program,
                         defaultConfigPath);
    }
    if (option->sw != nullptr) {
      // A switch takes a value only after an equals sign: "-v false" turns v on, and "false" then
      // ends the options.
      bool on = true;
      if (value) {
        const std::optional<bool> parsed = parseSwitchValue(*value);
        if (!parsed) {
          return optionError(
              fmt::format("invalid boolean value {} for -{}: parse error", quoteText(*value), name),
              program, defaultConfigPath);
        }
        on = *parsed;
      }
      settings.*(option->sw) = on;
      continue;
    }
    // Without an equals sign the next argument is the value, even if it starts with a dash: "-c
    // -v" makes "-v" the path.
    if (!value) {
      if (next == args.size()) {
        return optionError(fmt::format("flag needs an argument: -{}", name), program,
                           defaultConfigPath);
      }
      value = args[next++];
    }
    // -c is the one option that takes a value, so the path is stored without looking at option;
    // another such option would need its own target here. The last -c wins.
    settings.configPath = std::string(*value);
  }

  // Tested before help, so "-h -v" prints the version. The version text goes to out and the help
  // text to err, both with status 0.
  if (settings.v || settings.version) {
    return CommandLine{.exitStatus = 0,
                       .out = fmt::format("ZELM nimbrel version: {}\n{}\n{}\n\n", global::Version,
                                          global::BuildTime, global::BuildToolVersion)};
  }
  if (settings.h || settings.help) {
    return CommandLine{.exitStatus = 0, .err = usageText(program, defaultConfigPath)};
  }
  return CommandLine{.configPath = std::move(settings.configPath)};
}

}  // namespace nimbrel::config
