// Quoting for option and configuration messages, e.g. `invalid boolean value "yes\n" for -v`.
#include "nimbrel/config/quote.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstdint>
#include <utility>

#include "nimbrel/config/utf8.h"

namespace nimbrel::config {
namespace {

// Code points that the C.UTF-8 tables count as graphic but that show nothing: no-break
// spaces, format characters and private use.
constexpr std::array<std::pair<char32_t, char32_t>, 26> kInvisible = {{
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},     {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},     {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x180E, 0x180E},   {0x2007, 0x2007},     {0x200B, 0x200F},   {0x202A, 0x202F},
    {0x2060, 0x2064},   {0x2066, 0x206F},     {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},   {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},   {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
}};

// ASCII is settled by range alone, so the blank prints and DEL does not, whatever the locale. The
// list is searched before the locale is asked, because the C.UTF-8 class would accept its entries.
bool printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  for (const auto& [first, last] : kInvisible) {
    if (cp >= first && cp <= last) return false;
  }
  // The program runs in the "C" locale; the character classes come from C.UTF-8. Without it,
  // every non-ASCII code point is escaped.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // The graphic class leaves out white space, which is why the blank has to be accepted in the
  // ASCII branch above.
  return utf8 != locale_t{} && iswgraph_l(static_cast<wint_t>(cp), utf8);
}

void appendEscaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(cp));
  } else {
    fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(cp));
  }
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Testing single bytes is enough, since each byte of a multi-byte UTF-8 character is 0x80 or
    // above. The unsigned cast matters: as a negative char such a byte would compare below 0x20
    // and be escaped.
    if (byte < 0x20 || byte == 0x7F) {
      appendEscaped(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string quoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const std::optional<DecodedCodePoint> next = decodeUtf8(text);
    // Only one byte is given up before decoding resumes, so valid text right after a bad byte is
    // still shown and the loop keeps advancing.
    if (!next) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<std::uint8_t>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    // Tested before printable(), which accepts both characters and would let them through without
    // a backslash.
    if (next->codePoint == '"' || next->codePoint == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(next->codePoint));
    } else if (printable(next->codePoint)) {
      // Copies the original bytes, so nothing has to be encoded again.
      out.append(text.substr(0, next->width));
    } else {
      appendEscaped(out, next->codePoint);
    }
    text.remove_prefix(next->width);
  }
  out.push_back('"');
  return out;
}

}  // namespace nimbrel::config
