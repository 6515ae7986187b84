/*
 * Checks the line that echoes an insert statement, first by formatting it from fixed arguments,
 * then by capturing standard output around real inserts. The fixture takes a database from the
 * test environment and starts the client anew for each insert, so one test can compare log levels.
 * The record is passed by reference and the insert stores its new ID there, which tells the tests
 * whether a row was written and turns a repeated insert into a duplicate.
 */
#include "lib/store/sql_echo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "lib/store/db_client.h"
#include "lib/wire/trace_data.h"
#include "test/lib/store/db_test_support.h"
#include "test/support/captured_log.h"

namespace nimbrel::store {
namespace {

using namespace std::string_view_literals;

TEST(SqlEchoTest, LineShowsStatementArgumentsAndTime) {
  const std::uint8_t bytes[] = {1, 2, 255};
  const SqlArg args[] = {std::int64_t{-7}, "460001234567890"sv, ""sv, ByteString{bytes}, ""sv};
  const auto now =
      std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::microseconds(123'456);
  // The expected stamp goes through localtime_r as well, so the test holds in whatever time zone
  // it runs; the 123456 microseconds appear as the fixed fraction.
  struct tm local {};
  const time_t seconds = 1'800'000'000;
  localtime_r(&seconds, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);

  // An empty text prints as nothing between its separators: hence two spaces after the IMSI and
  // one before the closing bracket.
  EXPECT_EQ(
      echoLine("INSERT INTO `t` (`a`) VALUES (?)", args, std::chrono::nanoseconds(1'234'567), now),
      std::string("[dborm] [info]  ") + stamp +
          ".123456 [SQL] INSERT INTO `t` (`a`) VALUES (?) "
          "[-7 460001234567890  [1 2 255] ] - 1.234567ms\n");
}

// Texts come from the network: a line feed in them must not start a forged line.
TEST(SqlEchoTest, TextsCannotBreakTheLine) {
  const SqlArg args[] = {"a\nb\r\x1b[31m\\ \x7f'\""sv};
  const std::string line =
      echoLine("S", args, std::chrono::microseconds(850), std::chrono::system_clock::now());
  // Quotes and the space stay as they are, while a backslash is doubled so that it cannot be
  // confused with an escape. Just the end is compared because the stamp comes from the running
  // clock.
  EXPECT_THAT(line,
              ::testing::EndsWith(" [SQL] S [a\\nb\\r\\x1b[31m\\\\ \\x7f'\"] - 850\xC2\xB5s\n"));
  // The first line feed found is also the last character, so there is no other.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

class SqlEchoInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::DatabaseOrSkip();
    // Skipping in SetUp keeps the test body from running, so db_ holds a value wherever it is
    // dereferenced.
    if (!db_) GTEST_SKIP();
  }

  // Standard output written while inserting record once after start-up at level.
  std::string insertAt(log::LogLevel level, TraceData& record) {
    testing::CapturedLog log(level);
    EXPECT_FALSE(InitDbClient("mysql", db_->user, db_->password, db_->host, db_->port, db_->name,
                              testing::kDefaultParams, testing::kTestStore));
    ::testing::internal::CaptureStdout();
    // Capturing begins after start-up, so output from connecting is left out. A failed insert is
    // no test failure here, since one caller provokes a duplicate; callers judge by record.ID and
    // the text.
    InsertResult result = InsertTraceData(record);
    return ::testing::internal::GetCapturedStdout();
  }

  std::optional<testing::TestDatabase> db_;
};

TEST_F(SqlEchoInsertTest, EachInsertEchoesOneLineAtTraceLevelAlsoWhenItFails) {
  TraceData record;
  record.TaskID = 7;
  record.Imsi = "460001234567890";
  record.SrcAddr = "10.0.0.1:80";
  record.DstAddr = "10.0.0.2:90";
  record.IfType = 1;
  record.MsgType = 2;
  record.MsgDirect = 3;
  record.Length = 3;
  record.Timestamp = 1234;
  record.RawMsg = {1, 2, 3};

  const std::string first = insertAt(log::kTrace, record);
  // The second insert needs a stored ID to collide with, so the test stops without one.
  ASSERT_GT(record.ID, 0);
  // The unset msisdn and dec_msg leave the same gaps as empty texts. The micro sign takes two
  // bytes in UTF-8, so the units are alternatives and not a character class. regex_match covers
  // the whole output, which rules out a second line.
  const std::regex layout(
      R"(\[dborm\] \[info\]  \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[SQL\] )"
      R"(INSERT INTO `trace_data` \(`task_id`,`imsi`,`msisdn`,`src_addr`,`dst_addr`,`if_type`,)"
      R"(`msg_type`,`msg_direct`,`length`,`timestamp`,`raw_msg`,`dec_msg`\) )"
      R"(VALUES \(\?,\?,\?,\?,\?,\?,\?,\?,\?,\?,\?,\?\) )"
      R"(\[7 460001234567890  10\.0\.0\.1:80 10\.0\.0\.2:90 1 2 3 3 1234 \[1 2 3\] \] )"
      R"(- [0-9.]+(ns|µs|ms|s)\n)");
  EXPECT_TRUE(std::regex_match(first, layout)) << first;

  // The same record again fails as a duplicate, with id first in the statement.
  const std::string second = insertAt(log::kTrace, record);
  EXPECT_THAT(second, ::testing::HasSubstr("INSERT INTO `trace_data` (`id`,`task_id`,"));
  // Thirteen placeholders instead of twelve: a record with an ID sends it as the first argument,
  // before task ID 7.
  EXPECT_THAT(second, ::testing::HasSubstr("VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?) [" +
                                           std::to_string(record.ID) + " 7 "));
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1);
}

TEST_F(SqlEchoInsertTest, NothingIsEchoedBelowTraceLevel) {
  for (log::LogLevel level : {log::kDebug, log::kInfo, log::kOff}) {
    // A fresh record per level avoids a duplicate, and its ID shows that the silence does not come
    // from a missing insert.
    TraceData record;
    EXPECT_EQ(insertAt(level, record), "") << level;
    EXPECT_GT(record.ID, 0);
  }
}

}  // namespace
}  // namespace nimbrel::store
