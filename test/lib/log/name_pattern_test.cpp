/*
 * Checks that a file name pattern with date conversions gives the right name for a local time and
 * the right glob for files named after it, and that a pattern with an unknown conversion is
 * refused. Parse comes first and may fail; Format and RemovalGlob are asked of its result.
 */
#include "lib/log/name_pattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimbrel::log {
namespace {

using ::testing::HasSubstr;

// tm counts years from 1900 and months from 0, so 2024 and 3 become 124 and 2.
struct tm localTime(int year, int month, int day, int hour) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = 59;
  t.tm_sec = 59;
  return t;
}

struct PatternCase {
  const char* pattern;
  const char* name;  // for 2024-03-05 07:59:59
  const char* glob;
};

TEST(NamePatternTest, FillsConversionsAndBuildsTheRemovalGlob) {
  // Adjacent conversions share one star, and %% yields a star too, although the name gets a
  // percent sign. Glob characters in the pattern are escaped.
  const PatternCase cases[] = {
      {"/var/log/nimbrel.log-%Y%m%d%H", "/var/log/nimbrel.log-2024030507",
       "/var/log/nimbrel.log-*"},
      {"./log/nimbrel.log-%Y%m%d", "./log/nimbrel.log-20240305", "./log/nimbrel.log-*"},
      {"-%Y%m%d%H", "-2024030507", "-*"},
      {"%Y-%m-%d_%H.log", "2024-03-05_07.log", "*-*-*_*.log"},
      {"100%%-%Y", "100%-2024", "100*-*"},
      {"a[1]*?\\b-%Y%m", "a[1]*?\\b-202403", "a\\[1]\\*\\?\\\\b-*"},
      {"plain", "plain", "plain"},
      {"", "", ""},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto parsed = NamePattern::Parse(c.pattern);
    ASSERT_TRUE(parsed) << parsed.error().message();
    const NamePattern& pattern = *parsed;
    EXPECT_EQ(pattern.Format(localTime(2024, 3, 5, 7)), c.name);
    EXPECT_EQ(pattern.RemovalGlob(), c.glob);
  }
}

TEST(NamePatternTest, RejectsUnknownConversions) {
  const struct {
    const char* pattern;
    const char* named;
  } cases[] = {
      {"/var/log/nimbrel.log-%M", "\"%M\""},
      {"nimbrel-%Y%m%d%S", "\"%S\""},
      {"nim%brel-%Y", "\"%b\""},
      {"nimbrel-%Y%", "at the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto parsed = NamePattern::Parse(c.pattern);
    ASSERT_FALSE(parsed);
    const std::string& message = parsed.error().message();
    EXPECT_THAT(message, HasSubstr(c.pattern));
    EXPECT_THAT(message, HasSubstr(c.named));
  }
}

}  // namespace
}  // namespace nimbrel::log
