// The log file name pattern: literal text with the conversions %Y, %m, %d, %H and "%%", filled
// with a local calendar time, and the wildcard pattern that finds the files it has named.
#pragma once

#include <time.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/global/checked.h"

namespace nimbrel::log {

class NamePattern {
 public:
  // Fails on a "%" followed by anything but Y, m, d, H or "%", and on a "%" at the very end.
  static Checked<NamePattern> Parse(std::string_view text);

  // The name for a broken-down local time.
  std::string Format(const struct tm& local) const;

  // A glob(3) pattern matching every name Format can give: each conversion becomes "*" (runs of
  // "*" merged into one) and the literal text is escaped, so that a "[" or "*" in the path
  // stands for itself.
  std::string RemovalGlob() const;

 private:
  enum class Kind { kLiteral, kYear, kMonth, kDay, kHour, kPercent };
  struct Piece {
    Kind kind;
    std::string text;  // kLiteral only
  };

  std::vector<Piece> pieces_;
};

}  // namespace nimbrel::log
