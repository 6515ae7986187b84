// Texts from the network or the configuration, made safe to show inside one line.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace nimbrel::log {

// Appends text with each backslash doubled and each control byte (below 0x20, and 0x7F) written
// as \n, \r, \t or \xNN, so that it can never break or forge a line; other bytes are copied.
void appendLineSafe(std::string& out, std::string_view text);

// text in double quotes for an error message, e.g. "utf8mb4_x\n" gives "\"utf8mb4_x\\n\"";
// double quotes inside are written as \".
std::string quoted(std::string_view text);

// A text that a log line shows escaped as by appendLineSafe, e.g. the IMSI of a datagram.
struct LineSafe {
  std::string_view text;
};

}  // namespace nimbrel::log

template <>
struct fmt::formatter<nimbrel::log::LineSafe> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const nimbrel::log::LineSafe& safe, FormatContext& ctx) const {
    std::string out;
    nimbrel::log::appendLineSafe(out, safe.text);
    return std::copy(out.begin(), out.end(), ctx.out());
  }
};
