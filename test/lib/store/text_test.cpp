#include "lib/store/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace nimbrel::store {
namespace {

using std::chrono::nanoseconds;

TEST(DurationTextTest, FormatsWithTheLargestFittingUnitAndNoTrailingZeros) {
  const struct {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\xC2\xB5s"},
      {1'500, "1.5\xC2\xB5s"},
      {850'000, "850\xC2\xB5s"},
      {1'234'567, "1.234567ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {61'500'000'000, "1m1.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'000'000'001, "1h2m3.000000001s"},
      {-1'500, "-1.5\xC2\xB5s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(nanoseconds(c.nanos)), c.text) << c.nanos;
  }
}

TEST(DurationTextTest, ParsesNumbersWithUnits) {
  const struct {
    const char* text;
    std::int64_t nanos;
  } cases[] = {
      {"0", 0},
      {"5s", 5'000'000'000},
      {"1m30s", 90'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"500ms", 500'000'000},
      {"3us", 3'000},
      {"3\xC2\xB5s", 3'000},
      {"3\xCE\xBCs", 3'000},
      {"7ns", 7},
      {"+2m", 120'000'000'000},
      {"-1.5s", -1'500'000'000},
      {"1.0000000001s", 1'000'000'000},  // below a nanosecond is dropped
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDuration(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->count(), c.nanos) << c.text;
  }
}

TEST(DurationTextTest, RejectsMalformedOrOverflowingTexts) {
  for (const char* text : {
           "",                       // nothing
           "-",                      // a sign only
           "5",                      // no unit
           "1x",                     // unknown unit
           "s",                      // no number
           ".s",                     // a point is not a number
           "1s2",                    // the last number has no unit
           "1\xC2\xB5",              // a micro sign without s
           "9223372036854775808ns",  // one past the largest value
           "2562048h",               // over the largest value
           "1 s",                    // blanks are not allowed
       }) {
    EXPECT_FALSE(parseDuration(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace nimbrel::store
