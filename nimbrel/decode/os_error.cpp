// Lower-case descriptions of errno values and signals, taken from the C library's tables.
#include "nimbrel/decode/os_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace nimbrel::decode {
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

std::string signalText(int signal) {
  const char* description = sigdescr_np(signal);
  return description ? lowerFirst(description) : fmt::format("signal {}", signal);
}

}  // namespace nimbrel::decode
