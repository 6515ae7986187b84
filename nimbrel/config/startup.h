// What the programs built on this configuration do before they run: answer -v, -h or a bad
// option, and end on a start-up failure with its line and status.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "lib/global/error.h"

namespace nimbrel::config {

// Writes all of text and flushes, so that nothing is lost when the process ends right after.
void WriteAll(std::FILE* stream, const std::string& text);

// "<message> <error text>" on standard output, then ends the process with status.
[[noreturn]] void FailStartup(const std::string& message, const Error& error, int status);

// The configuration path the command line names (defaultConfigPath without -c). For -v, -h or an
// option error it writes the answer and ends the process with its status.
std::string ConfigPathOrExit(std::span<const std::string> args, std::string_view defaultConfigPath);

}  // namespace nimbrel::config
