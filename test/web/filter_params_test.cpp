// The search parameters: what each accepts, and that a bad one is named.
#include "web/api/filter_params.h"

#include <gtest/gtest.h>

namespace nimbrel::web {
namespace {

TEST(FilterParams, AcceptsEveryParameter) {
  const SearchRequest request = ParseSearchRequest({{"task", "4294967295"},
                                                    {"imsi", "208930000000001"},
                                                    {"ifType", "1,2,255"},
                                                    {"from", "1000"},
                                                    {"to", "2024-05-01T10:00:00.25Z"},
                                                    {"limit", "10000"},
                                                    {"after", "-5_42"}},
                                                   TimestampUnit::kMicros, kSearchLimits);
  ASSERT_FALSE(request.error) << request.error->parameter;
  EXPECT_EQ(request.filter.task, 4294967295);
  EXPECT_EQ(request.filter.imsi, "208930000000001");
  EXPECT_EQ(request.filter.ifTypes, (std::vector<std::int64_t>{1, 2, 255}));
  EXPECT_EQ(request.filter.from, 1000);
  EXPECT_EQ(request.filter.to, 1714557600250000);
  EXPECT_EQ(request.limit, 10000u);
  EXPECT_EQ(request.filter.after, (Cursor{-5, 42}));
}

TEST(FilterParams, DefaultsAndEmptyValues) {
  const SearchRequest request =
      ParseSearchRequest({{"task", ""}, {"imsi", ""}}, TimestampUnit::kMicros, kSearchLimits);
  ASSERT_FALSE(request.error);
  EXPECT_FALSE(request.filter.task);
  EXPECT_FALSE(request.filter.imsi);
  EXPECT_EQ(request.limit, 100u);
  EXPECT_EQ(ParseSearchRequest({}, TimestampUnit::kMicros, kExportLimits).limit, 10000u);
}

TEST(FilterParams, TimesFollowTheUnit) {
  struct Case {
    TimestampUnit unit;
    std::int64_t expected;
  };
  for (const Case& c :
       {Case{TimestampUnit::kSeconds, 86400}, Case{TimestampUnit::kMillis, 86400123},
        Case{TimestampUnit::kMicros, 86400123456}, Case{TimestampUnit::kNanos, 86400123456789}}) {
    EXPECT_EQ(parseUtcTime("1970-01-02T00:00:00.123456789Z", c.unit), c.expected);
  }
  EXPECT_EQ(parseUtcTime("1970-01-01T00:01", TimestampUnit::kSeconds), 60);
}

TEST(FilterParams, NamesTheBadParameter) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {
           Case{"task", "-1"},                  // below the TEID range
           Case{"task", "4294967296"},          // above it
           Case{"task", "7x"},                  // trailing text
           Case{"imsi", "2089300000000012"},    // 16 bytes
           Case{"ifType", "1,,2"},              // an empty item
           Case{"ifType", "256"},               // not a byte
           Case{"from", "yesterday"},           // neither number nor time
           Case{"to", "2024-13-01T00:00:00Z"},  // no such month
           Case{"limit", "0"},                  // below 1
           Case{"limit", "10001"},              // above the most
           Case{"after", "12"},                 // no id
           Case{"after", "a_b"},                // not numbers
           Case{"order", "desc"},               // unknown
       }) {
    const SearchRequest request =
        ParseSearchRequest({{c.name, c.value}}, TimestampUnit::kMicros, kSearchLimits);
    ASSERT_TRUE(request.error) << c.name << "=" << c.value;
    EXPECT_EQ(request.error->parameter, c.name);
    EXPECT_FALSE(request.error->message.empty());
  }
}

TEST(FilterParams, CursorTextRoundTrips) {
  const Cursor cursor{-123456789, 77};
  const SearchRequest request =
      ParseSearchRequest({{"after", cursorText(cursor)}}, TimestampUnit::kMicros, kSearchLimits);
  ASSERT_FALSE(request.error);
  EXPECT_EQ(request.filter.after, cursor);
}

}  // namespace
}  // namespace nimbrel::web
