/*
 * Checks the conversions between a day and its two text forms, then runs planRetention through a
 * table of cases. The cases write days as offsets from a fixed today, so no result depends on the
 * clock. The test body turns the offsets into days, calls the planner and turns its answer back
 * into offsets to compare.
 */
#include "admin/partition_days.h"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel::admin {
namespace {

using std::chrono::days;

Day day(int y, unsigned m, unsigned d) {
  return Day(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

TEST(PartitionNames, RoundTrip) {
  for (Day d : {day(2026, 12, 17), day(2024, 2, 29), day(1999, 1, 1)}) {
    EXPECT_EQ(partitionDay(partitionName(d)), d);
    EXPECT_EQ(parseDayText(dayText(d)), d);
  }
  EXPECT_EQ(partitionName(day(2026, 1, 5)), "p20260105");
  EXPECT_EQ(dayText(day(2026, 1, 5)), "2026-01-05");
}

TEST(PartitionNames, OthersAreNoDay) {
  // Some names have the right shape but no such date: "p20261317" has month 13, and 2023 has no 29
  // February. The others break the prefix, the digit count or the separators.
  for (const char* name :
       {"pmax", "p2026121", "p202612170", "q20261217", "p20261317", "p20230229", "p2026-1-1", ""}) {
    EXPECT_FALSE(partitionDay(name)) << name;
  }
  for (const char* text : {"2026-13-01", "2026/12/17", "2026-12-1", "20261217", "2023-02-29"}) {
    EXPECT_FALSE(parseDayText(text)) << text;
  }
}

struct PlanCase {
  const char* what;
  std::vector<int> existing;  // days relative to today
  // The oldest day kept is today - keepDays: with 2, offset -2 stays and -3 is dropped. The newest
  // day wanted is today + aheadDays.
  int keepDays, aheadDays;
  std::vector<int> add, drop;
};

class RetentionPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RetentionPlanTest, AddsAndDrops) {
  const PlanCase& c = GetParam();
  const Day today = day(2026, 12, 17);
  std::vector<Day> existing;
  for (int offset : c.existing) existing.push_back(today + days(offset));
  const RetentionPlan plan = planRetention(existing, today, c.keepDays, c.aheadDays);
  std::vector<int> add, drop;
  for (Day d : plan.add) add.push_back(static_cast<int>((d - today).count()));
  for (Day d : plan.drop) drop.push_back(static_cast<int>((d - today).count()));
  // Vectors compare element by element, so the plan must also list its days in the order of the
  // case, oldest first.
  EXPECT_EQ(add, c.add) << c.what;
  EXPECT_EQ(drop, c.drop) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionPlanTest,
    ::testing::Values(
        PlanCase{"up to date", {-2, -1, 0, 1, 2, 3}, 2, 3, {}, {}},
        PlanCase{"a day later", {-3, -2, -1, 0, 1, 2}, 2, 3, {3}, {-3}},
        // Not run for a week: the gap's days go into the first day kept, nothing is lost.
        PlanCase{"after a gap", {-10, -9}, 3, 2, {-3, -2, -1, 0, 1, 2}, {-10, -9}},
        PlanCase{"no daily partition", {}, 30, 1, {0, 1}, {}},
        // However short the retention, today's and later partitions stay.
        PlanCase{"one day kept", {-2, -1, 0, 1}, 1, 1, {}, {-2}},
        PlanCase{"future only", {5, 6}, 1, 3, {}, {}},
        PlanCase{"ahead already", {0, 1, 2, 3, 4, 5}, 30, 3, {}, {}}));

}  // namespace
}  // namespace nimbrel::admin
