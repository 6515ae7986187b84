// The daily partitions of trace_data: their names (pYYYYMMDD, and pmax for the rows of any later
// day), and which of them a retention run adds and drops.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::admin {

using Day = std::chrono::sys_days;

// The last partition, for rows past every daily one: an insert never fails for want of a
// partition, even when retention has not run for days.
inline constexpr std::string_view kCatchAllPartition = "pmax";

std::string partitionName(Day day);                      // "p20261217"
std::optional<Day> partitionDay(std::string_view name);  // the day of "p20261217"; else none
std::string dayText(Day day);                            // "2026-12-17"
std::optional<Day> parseDayText(std::string_view text);  // "2026-12-17"

struct RetentionPlan {
  std::vector<Day> add;   // split off the catch-all partition, oldest first
  std::vector<Day> drop;  // dropped whole, oldest first
};

// existing: the days of the daily partitions, ascending. Partitions are added from the day after
// the newest one (at the earliest the first day kept; today when there is none) up to
// today + aheadDays; a partition is
// dropped when its day is more than keepDays before today. Today's and later partitions are
// never dropped, whatever keepDays says.
RetentionPlan planRetention(std::span<const Day> existing, Day today, int keepDays, int aheadDays);

}  // namespace nimbrel::admin
