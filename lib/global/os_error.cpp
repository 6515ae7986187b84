// Lower-case descriptions of errno values and signals, taken from the C library's tables.
#include "lib/global/os_error.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>

namespace nimbrel {
namespace {

// The C library's descriptions start with a capital; log texts read better in lower case.
std::string lowerFirst(const char* description) {
  std::string text(description);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string errnoText(int error) {
  // strerrordesc_np reads a constant table, unlike strerror, so threads may call it freely.
  const char* description = strerrordesc_np(error);
  return description ? lowerFirst(description) : fmt::format("errno {}", error);
}

Error osError(std::string_view what, int error) {
  return Error(fmt::format("{}: {}", what, errnoText(error)));
}

std::string signalText(int signal) {
  const char* description = sigdescr_np(signal);
  return description ? lowerFirst(description) : fmt::format("signal {}", signal);
}

// The reason a finished run failed, or none for exit status 0.
MaybeError exitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error(fmt::format("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return Error(fmt::format("signal: {}{}", signalText(WTERMSIG(status)),
                             WCOREDUMP(status) ? " (core dumped)" : ""));
  }
  return Error(fmt::format("wait status {}", status));
}

}  // namespace nimbrel
