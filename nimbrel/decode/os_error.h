// Texts of operating-system failures as log lines show them: lower-case descriptions such as
// "no such file or directory" or "killed".
#pragma once

#include <string>

namespace nimbrel::decode {

// The description of an errno value, e.g. "read-only file system".
std::string errnoText(int error);
// The description of a signal number, e.g. "killed" for SIGKILL.
std::string signalText(int signal);

}  // namespace nimbrel::decode
