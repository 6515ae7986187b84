/*
 * Turns days into partition names and dashed dates and back, and works out which days a retention
 * run adds and drops. Both parsers check the length and the fixed characters, then hand their
 * slices to makeDay, which builds the date. planRetention is date arithmetic alone and runs no
 * SQL; its caller does that.
 */
#include "admin/partition_days.h"

#include <fmt/format.h>

#include <charconv>

namespace nimbrel::admin {
namespace {

std::optional<int> digits(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so without the test of end "1a" would
  // pass as 1.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Day> makeDay(std::string_view year, std::string_view month, std::string_view day) {
  const std::optional<int> y = digits(year), m = digits(month), d = digits(day);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*y),
                                         std::chrono::month(static_cast<unsigned>(*m)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  // Refuses dates the calendar lacks, such as 20260230.
  if (!date.ok()) return std::nullopt;
  return Day(date);
}

}  // namespace

std::string partitionName(Day day) {
  const std::chrono::year_month_day date(day);
  return fmt::format("p{:04}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::optional<Day> partitionDay(std::string_view name) {
  // The name pmax fails on its length and so has no day.
  if (name.size() != 9 || name[0] != 'p') return std::nullopt;
  return makeDay(name.substr(1, 4), name.substr(5, 2), name.substr(7, 2));
}

std::string dayText(Day day) {
  const std::chrono::year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::optional<Day> parseDayText(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  return makeDay(text.substr(0, 4), text.substr(5, 2), text.substr(8, 2));
}

// With today 2026-12-17, keepDays 30 and aheadDays 7, the first day kept is 2026-11-17 and the
// last one made 2026-12-24; when the newest partition is p20261220, the plan adds the 21st to the
// 24th.
RetentionPlan planRetention(std::span<const Day> existing, Day today, int keepDays, int aheadDays) {
  RetentionPlan plan;
  const Day firstKept = today - std::chrono::days(keepDays);
  const Day lastAhead = today + std::chrono::days(aheadDays);
  // A partition added after a gap also holds the rows of the days in the gap, as a range
  // partition starts where the one before it ends; the gap's days are past keeping anyway.
  Day next = existing.empty() ? today : existing.back() + std::chrono::days(1);
  // After a long pause, days already past keeping are not made just to be dropped again.
  if (next < firstKept) next = firstKept;
  for (Day day = next; day <= lastAhead; day += std::chrono::days(1)) plan.add.push_back(day);
  for (Day day : existing) {
    // The comparison is strict, so a day exactly keepDays old stays. The second test matters when
    // keepDays is negative and firstKept lies after today.
    if (day < firstKept && day < today) plan.drop.push_back(day);
  }
  return plan;
}

}  // namespace nimbrel::admin
