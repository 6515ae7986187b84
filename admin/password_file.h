// Account passwords kept in files of their own, so that they never show on a command line, in a
// process list or in the configuration that many may read.
#pragma once

#include <string>

#include "lib/global/checked.h"

namespace nimbrel::admin {

// The file's first line without its line end. Fails when the file cannot be read, when that line
// is empty, or when the file may be read by others than its owner and group (mode bits 004).
// key names the setting in the error: "admin.passwordFile: open /x: no such file or directory".
Checked<std::string> readPasswordFile(const std::string& key, const std::string& path);

}  // namespace nimbrel::admin
