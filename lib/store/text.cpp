// Duration texts.
#include "lib/store/text.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace nimbrel::store {
namespace {

// Turns durations into text and back, working in whole nanoseconds. parseDuration adds up
// number-and-unit groups from left to right through the unit table, while formatDuration picks one
// form by magnitude and leaves its decimals to fraction. What formatDuration writes, parseDuration
// reads back to the same value, down to the smallest 64-bit count, "-2562047h47m16.854775808s".
struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Longer names first, so that "ms" is not read as "m".
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of value / 10^digits after the decimal point, trailing zeros dropped ("" for 0).
std::string fraction(std::uint64_t value, int digits) {
  // Filling from the right at a fixed width keeps the leading zeros: value 50 with 3 digits
  // becomes "050", then ".05".
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (!out.empty() && out.back() == '0') out.pop_back();
  return out.empty() ? out : "." + out;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" are zero too; any other number needs a
  // unit.
  if (rest == "0") return std::chrono::nanoseconds(0);
  if (rest.empty()) return std::nullopt;

  // Sum in 128 bits, so that one check at the end catches every overflow.
  constexpr unsigned __int128 kLimit =
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1;
  unsigned __int128 total = 0;
  while (!rest.empty()) {
    unsigned __int128 whole = 0;
    std::size_t wholeDigits = 0;
    while (wholeDigits < rest.size() && isDigit(rest[wholeDigits])) {
      whole = whole * 10 + static_cast<unsigned>(rest[wholeDigits] - '0');
      // Stopping at the limit keeps whole small enough that multiplying it by the nanoseconds of
      // an hour still fits 128 bits, however many digits follow.
      if (whole > kLimit) return std::nullopt;
      ++wholeDigits;
    }
    rest.remove_prefix(wholeDigits);
    unsigned __int128 frac = 0, scale = 1;
    std::size_t fracDigits = 0;
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      while (fracDigits < rest.size() && isDigit(rest[fracDigits])) {
        if (scale < 1'000'000'000'000'000'000ULL) {  // further digits are below 1 ns
          frac = frac * 10 + static_cast<unsigned>(rest[fracDigits] - '0');
          scale *= 10;
        }
        ++fracDigits;
      }
      rest.remove_prefix(fracDigits);
    }
    // One side of the point may be empty, as in ".5s" or "1.s", but not both.
    if (wholeDigits == 0 && fracDigits == 0) return std::nullopt;
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      // The longest matching name wins: "ms" matches both "m" and "ms" and is taken as
      // milliseconds, while "m30s" matches only "m".
      if (rest.starts_with(candidate.name) &&
          (unit == nullptr || candidate.name.size() > unit->name.size())) {
        unit = &candidate;
      }
    }
    if (unit == nullptr) return std::nullopt;
    rest.remove_prefix(unit->name.size());
    // For "1.5h", whole is 1, frac 5 and scale 10, giving 3.6e12 + 1.8e12 ns. The division drops
    // what is below a nanosecond, so "1.5ns" counts as 1.
    total += whole * unit->nanos + frac * unit->nanos / scale;
    if (total > kLimit) return std::nullopt;
  }
  if (negative) {
    // A magnitude of 2^63 exists only as a negative count and cannot be reached by negating a
    // positive one.
    return std::chrono::nanoseconds(total == kLimit ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(total));
  }
  if (total == kLimit) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

std::string formatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  // Two's complement negation in unsigned arithmetic also holds for the smallest value.
  const std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string out = negative ? "-" : "";
  if (u == 0) return "0s";
  if (u < 1'000) return out + std::to_string(u) + "ns";
  if (u < 1'000'000) return out + std::to_string(u / 1'000) + fraction(u % 1'000, 3) + "\xC2\xB5s";
  if (u < 1'000'000'000) {
    return out + std::to_string(u / 1'000'000) + fraction(u % 1'000'000, 6) + "ms";
  }
  const std::uint64_t seconds = u / 1'000'000'000;
  const std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Minutes are written even when 0 once there are hours, so 3600 s gives "1h0m0s".
  if (seconds >= 60) out += std::to_string(minutes) + "m";
  return out + std::to_string(seconds % 60) + fraction(u % 1'000'000'000, 9) + "s";
}

}  // namespace nimbrel::store
