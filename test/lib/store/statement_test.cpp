/*
 * Checks how arguments become literals inside SQL text, and how those literals replace the
 * placeholders of a statement. The tests plan and open a connection with chosen parameters and
 * pass its handle to the code under test, because the session's SQL mode decides how quotes and
 * backslashes are escaped. Without a database the tests are skipped.
 */
#include "lib/store/statement.h"

#include <gtest/gtest.h>

#include "lib/store/connect_plan.h"
#include "lib/store/connection.h"
#include "test/lib/store/db_test_support.h"

namespace nimbrel::store {
namespace {

using namespace std::string_view_literals;

// Literal forms depend on the open session, so they are checked on real connections.
class SqlLiteralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::DatabaseOrSkip();
    if (!db_) GTEST_SKIP();
  }

  // The literals of args on a connection opened with connParam, one per line.
  std::string literals(const std::string& connParam, std::initializer_list<SqlArg> args) {
    const ConnectPlan plan =
        testing::PlanFor(db_->user, db_->password, db_->host, db_->port, db_->name, connParam);
    Connection conn;
    // open returns a value on failure and nothing on success. The empty text returned after a
    // failure cannot match an expectation, as each literal adds a line feed.
    if (std::optional<DbFailure> failure = conn.open(plan)) {
      ADD_FAILURE() << failure->error.message();
      return "";
    }
    std::string out;
    for (const SqlArg& arg : args) {
      appendLiteral(out, conn.handle(), arg);
      out += '\n';
    }
    return out;
  }

  std::optional<testing::TestDatabase> db_;
};

const std::uint8_t kQuoteBytes[] = {0x00, 0x27, 0x41};
// Seven bytes that need a backslash escape in the default mode, then 0xFF, which must pass
// unchanged although it is not valid UTF-8.
const std::uint8_t kAllEscapes[] = {0x00, 0x27, 0x22, 0x5C, 0x0A, 0x0D, 0x1A, 0xFF};

// 4294967295 does not fit a signed 32-bit integer and must not come out negative. Empty text and
// empty bytes stay empty literals, not NULL.
TEST_F(SqlLiteralTest, BackslashEscapesByDefault) {
  EXPECT_EQ(literals("charset=utf8mb4&collation=utf8mb4_general_ci",
                     {std::int64_t{4294967295}, std::int64_t{-42}, "460001234567890"sv, ""sv,
                      "10.0.0.1:80"sv, "a'b\"c\\d"sv, ByteString{kQuoteBytes},
                      ByteString{kAllEscapes}, ByteString{}}),
            "4294967295\n"
            "-42\n"
            "'460001234567890'\n"
            "''\n"
            "'10.0.0.1:80'\n"
            "'a\\'b\\\"c\\\\d'\n"
            "_binary'\\0\\'A'\n"
            "_binary'\\0\\'\\\"\\\\\\n\\r\\Z\xFF'\n"
            "_binary''\n");
}

// Here a backslash is an ordinary character, so escaping with it would alter the data or end the
// literal early; a single quote is doubled instead. The expected text holds raw zero bytes, so it
// is a string_view: a plain C string would end at the first one.
TEST_F(SqlLiteralTest, OnlyDoublesQuotesWhenTheServerTakesBackslashesLiterally) {
  EXPECT_EQ(
      literals("sql_mode='NO_BACKSLASH_ESCAPES'",
               {std::int64_t{7}, "a'b\"c\\d"sv, ByteString{kQuoteBytes}, ByteString{kAllEscapes}}),
      "7\n"
      "'a''b\"c\\d'\n"
      "_binary'\0''A'\n"sv
      "_binary'\0''\"\\\n\r\x1A\xFF'\n"sv);
}

TEST_F(SqlLiteralTest, InterpolationReplacesPlaceholdersInOrder) {
  const ConnectPlan plan =
      testing::PlanFor(db_->user, db_->password, db_->host, db_->port, db_->name, "");
  // PlanFor reports a refused plan as a test failure but still returns one, so this check stops
  // before connecting with it.
  ASSERT_FALSE(HasFailure());
  Connection conn;
  ASSERT_FALSE(conn.open(plan));
  const SqlArg args[] = {std::int64_t{1}, "x'"sv, ByteString{kQuoteBytes}};
  EXPECT_EQ(interpolate(conn.handle(), "INSERT INTO `t` (`a`,`b`,`c`) VALUES (?,?,?)", args),
            "INSERT INTO `t` (`a`,`b`,`c`) VALUES (1,'x\\'',_binary'\\0\\'A')");
}

}  // namespace
}  // namespace nimbrel::store
