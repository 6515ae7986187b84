// Runs a command line for a test and collects what it prints.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel::testing {

struct CommandResult {
  int status = -1;     // the exit status, or -1 when the command did not end normally
  std::string output;  // standard output and standard error together
};

// Runs command through /bin/sh and waits for it.
CommandResult runCommand(const std::string& command);

// text in single quotes for /bin/sh.
std::string shellQuote(std::string_view text);

}  // namespace nimbrel::testing
