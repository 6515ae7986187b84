// Texts of operating-system failures as log lines show them: lower-case descriptions such as
// "no such file or directory" or "killed".
#pragma once

#include <string>

#include "lib/global/error.h"

namespace nimbrel::decode {

// The description of an errno value, e.g. "read-only file system".
std::string errnoText(int error);
// The description of a signal number, e.g. "killed" for SIGKILL.
std::string signalText(int signal);
// The reason a child process that ended with wait status status failed, or none for exit
// status 0: "exit status 1", "signal: killed (core dumped)".
MaybeError exitError(int status);

}  // namespace nimbrel::decode
