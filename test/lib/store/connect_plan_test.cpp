/*
 * Checks how connection parameter text, name=value items joined by ampersands, becomes a
 * ConnParams. Accepted texts go through parsed(), and the tests compare either the whole struct or
 * single fields with what they expect. Refused texts go straight to parseConnParams, so that the
 * exact error message can be compared.
 */
#include "lib/store/connect_plan.h"

#include <gtest/gtest.h>

namespace nimbrel::store {
namespace {

// A refused text is recorded as a test failure and yields default parameters, so the calling test
// still runs its own checks.
ConnParams parsed(const std::string& text) {
  Checked<ConnParams> params = parseConnParams(text);
  if (!params) {
    ADD_FAILURE() << text << ": " << params.error().message();
    return {};
  }
  return *std::move(params);
}

TEST(ConnParamsTest, ReadsTheServicesDefault) {
  ConnParams expected;
  expected.charsets = {"utf8mb4"};
  expected.collation = "utf8mb4_general_ci";
  expected.collationGiven = true;
  expected.interpolateParams = true;
  // parseTime=True has no counterpart in expected: its value must be a valid bool, but it changes
  // nothing that is compared here.
  EXPECT_EQ(parsed("charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&"
                   "interpolateParams=True"),
            expected);
}

TEST(ConnParamsTest, EmptyTextAndItemsWithoutValueLeaveTheDefaults) {
  EXPECT_EQ(parsed(""), ConnParams{});
  // An item without an equals sign is skipped, unlike "interpolateParams=", whose empty value is
  // an invalid bool.
  EXPECT_EQ(parsed("parseTime&&interpolateParams&"), ConnParams{});
}

TEST(ConnParamsTest, CharsetListKeepsItsOrder) {
  EXPECT_EQ(parsed("charset=latin1,utf8mb4").charsets,
            (std::vector<std::string>{"latin1", "utf8mb4"}));
}

TEST(ConnParamsTest, BooleansTakeTheUsualSpellingsAndTheLastOneWins) {
  for (const char* truth : {"1", "true", "TRUE", "True"}) {
    EXPECT_TRUE(parsed(std::string("interpolateParams=") + truth).interpolateParams) << truth;
  }
  for (const char* falsity : {"0", "false", "FALSE", "False"}) {
    // The first item sets the flag, so false can come only from the second.
    EXPECT_FALSE(
        parsed(std::string("interpolateParams=1&interpolateParams=") + falsity).interpolateParams)
        << falsity;
  }
}

TEST(ConnParamsTest, TimeoutsBecomeWholeSecondsRoundedUp) {
  // 1500ms is rounded up to 2 seconds and 1m is 60. A bare 0 needs no unit, while a bare 5 is
  // refused.
  const ConnParams params = parsed("timeout=1500ms&readTimeout=1m&writeTimeout=0");
  EXPECT_EQ(params.connectTimeout, 2u);
  EXPECT_EQ(params.readTimeout, 60u);
  EXPECT_EQ(params.writeTimeout, 0u);
}

TEST(ConnParamsTest, OtherNamesAreSystemVariablesInOrderWithDecodedValues) {
  const ConnParams params = parsed(
      "sql_mode=%27NO_BACKSLASH_ESCAPES%27&charset=utf8mb4&time_zone='%2B00:00'&max_statement_"
      "time=1+1");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"sql_mode", "'NO_BACKSLASH_ESCAPES'"},
      {"time_zone", "'+00:00'"},
      {"max_statement_time", "1+1"}};  // a plus sign is kept as it stands
  EXPECT_EQ(params.systemVariables, expected);
}

TEST(ConnParamsTest, RejectsBadValuesAndNames) {
  // Values are decoded before they are checked: parseTime=%54rue passes as True, and the error is
  // that of the empty value after it. Names are not decoded, so a%20b is quoted as written.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"parseTime=maybe", "invalid bool value: maybe"},
      {"interpolateParams=yes", "invalid bool value: yes"},
      {"parseTime=%54rue&interpolateParams=", "invalid bool value: "},
      {"sql_mode=%zz", "invalid URL escape \"%zz\""},
      {"sql_mode=abc%4", "invalid URL escape \"%4\""},
      // Names and charsets go into SQL text, so they must be plain identifiers.
      {"charset=utf8mb4;DROP", "invalid charset name: \"utf8mb4;DROP\""},
      {"charset=utf8mb4,", "invalid charset name: \"\""},
      {"sql_mode;DROP=1", "invalid system variable name: \"sql_mode;DROP\""},
      {"a%20b=1", "invalid system variable name: \"a%20b\""},
      {"1st=1", "invalid system variable name: \"1st\""},
      {"=1", "invalid system variable name: \"\""},
      {"timeout=5", "invalid duration for timeout: \"5\""},
      {"readTimeout=-1s", "readTimeout must not be negative: -1s"},
  };
  for (const auto& c : cases) {
    const Checked<ConnParams> params = parseConnParams(c.text);
    ASSERT_FALSE(params) << c.text;
    EXPECT_EQ(params.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace nimbrel::store
