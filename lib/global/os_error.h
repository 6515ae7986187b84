// Texts of operating-system failures as error values and log lines show them: lower-case
// descriptions such as "no such file or directory" or "killed", after the operation and its
// object ("open /etc/nimbrel.yaml: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "lib/global/error.h"

namespace nimbrel {

// The description of an errno value, e.g. "read-only file system".
std::string errnoText(int error);
// The failed operation and its object, then the errno value's description:
// osError("open /tmp/ng1.pcap", EROFS) says "open /tmp/ng1.pcap: read-only file system".
Error osError(std::string_view what, int error);
// The description of a signal number, e.g. "killed" for SIGKILL.
std::string signalText(int signal);
// The reason a child process that ended with wait status status failed, or none for exit
// status 0: "exit status 1", "signal: killed (core dumped)".
MaybeError exitError(int status);

}  // namespace nimbrel
