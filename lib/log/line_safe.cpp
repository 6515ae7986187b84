// Escaping of shown texts.
#include "lib/log/line_safe.h"

#include <fmt/format.h>

namespace nimbrel::log {
namespace {

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so they are
// copied unchanged. Doubling the backslash keeps a real line feed distinct from a typed backslash
// and n.
void append(std::string& out, std::string_view text, bool escapeDoubleQuote) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would wrongly pass the test for
    // values below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || (escapeDoubleQuote && c == '"')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
}

}  // namespace

void appendLineSafe(std::string& out, std::string_view text) { append(out, text, false); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  append(out, text, true);
  out += '"';
  return out;
}

}  // namespace nimbrel::log
