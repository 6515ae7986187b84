// Reading a file whole, for the files the service reads at once: its configuration and its
// spool files.
#pragma once

#include <string>

#include "lib/global/checked.h"

namespace nimbrel {

// The file's bytes, or the failed operation with the path and the system's reason:
// "open /etc/nimbrel.yaml: no such file or directory", "read /var/spool/nimbrel: is a directory".
Checked<std::string> readWholeFile(const std::string& path);

}  // namespace nimbrel
