// Parsing and filling the log file name pattern.
#include "lib/log/name_pattern.h"

#include <fmt/format.h>

#include <iterator>

namespace nimbrel::log {

// Splits the text into pieces in reading order: "log-%Y%m" gives the literal "log-", a year and a
// month.
Checked<NamePattern> NamePattern::Parse(std::string_view text) {
  NamePattern pattern;
  std::string literal;
  auto flushLiteral = [&] {
    // Empty literals are never stored, so two adjacent conversions stay neighbours in pieces_,
    // which RemovalGlob relies on to merge their stars.
    if (!literal.empty()) pattern.pieces_.push_back({Kind::kLiteral, std::move(literal)});
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      literal.push_back(text[i]);
      continue;
    }
    // Checked before the index advances, so the switch below never reads past the end.
    if (i + 1 == text.size()) {
      return nimbrel::Error(
          fmt::format("invalid log file name pattern \"{}\": \"%\" at the end", text));
    }
    Kind kind;
    // Advancing here consumes the conversion letter, so "%%Y" gives a percent sign and then a
    // literal Y.
    switch (text[++i]) {
      case 'Y':
        kind = Kind::kYear;
        break;
      case 'm':
        kind = Kind::kMonth;
        break;
      case 'd':
        kind = Kind::kDay;
        break;
      case 'H':
        kind = Kind::kHour;
        break;
      case '%':
        kind = Kind::kPercent;
        break;
      default:
        return nimbrel::Error(fmt::format(
            "invalid log file name pattern \"{}\": unknown conversion \"%{}\" (accepted: %Y %m "
            "%d %H %%)",
            text, text[i]));
    }
    // The literal collected so far precedes this conversion and must be stored first to keep the
    // order.
    flushLiteral();
    pattern.pieces_.push_back({kind, {}});
  }
  // Stores whatever text follows the last conversion.
  flushLiteral();
  return pattern;
}

std::string NamePattern::Format(const struct tm& local) const {
  std::string name;
  auto out = std::back_inserter(name);
  for (const Piece& piece : pieces_) {
    switch (piece.kind) {
      case Kind::kLiteral:
        name.append(piece.text);
        break;
      case Kind::kYear:
        fmt::format_to(out, "{:04d}", local.tm_year + 1900);
        break;
      case Kind::kMonth:
        fmt::format_to(out, "{:02d}", local.tm_mon + 1);
        break;
      case Kind::kDay:
        fmt::format_to(out, "{:02d}", local.tm_mday);
        break;
      case Kind::kHour:
        fmt::format_to(out, "{:02d}", local.tm_hour);
        break;
      case Kind::kPercent:
        name.push_back('%');
        break;
    }
  }
  return name;
}

// For example, "a[1]-%Y%m.log" becomes "a\[1]-*.log": the bracket is escaped and the two
// conversions share one star.
std::string NamePattern::RemovalGlob() const {
  std::string glob;
  bool endsInStar = false;
  for (const Piece& piece : pieces_) {
    // "%%" is not a literal piece either, so it also becomes a star and the glob may match more
    // than Format can produce.
    if (piece.kind != Kind::kLiteral) {
      if (!endsInStar) glob.push_back('*');
      endsInStar = true;
      continue;
    }
    for (char c : piece.text) {
      // A "]" needs no escape, because without an open "[" it is an ordinary character.
      if (c == '*' || c == '?' || c == '[' || c == '\\') glob.push_back('\\');
      glob.push_back(c);
    }
    endsInStar = false;
  }
  return glob;
}

}  // namespace nimbrel::log
