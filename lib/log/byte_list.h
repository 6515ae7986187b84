// A byte sequence in a log line: decimal bytes, single blanks, in brackets, e.g. "[1 2 255]".
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>

namespace nimbrel::log {

struct ByteList {
  std::span<const std::uint8_t> bytes;
};

}  // namespace nimbrel::log

template <>
struct fmt::formatter<nimbrel::log::ByteList> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const nimbrel::log::ByteList& list, FormatContext& ctx) const {
    auto out = ctx.out();
    *out++ = '[';
    bool first = true;
    for (std::uint8_t b : list.bytes) {
      if (!first) *out++ = ' ';
      out = fmt::format_to(out, "{}", static_cast<unsigned>(b));
      first = false;
    }
    *out++ = ']';
    return out;
  }
};
