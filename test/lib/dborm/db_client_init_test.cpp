/*
 * Drives InitDbClient with good and bad settings and judges it by its returned error, its log
 * lines and, after a rejection, by what the next InsertTraceData reports. No test needs a database
 * server: rejected rows fail on the settings alone, and accepted ones name a host that is not
 * contacted or a peer that only counts connections. Each CapturedLog is created before the
 * InitDbClient call whose lines it checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/dborm/db_client.h"
#include "test/lib/dborm/db_test_support.h"
#include "test/support/captured_log.h"

namespace nimbrel::dborm {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::kDefaultParams;
using testing::kTestStore;

TEST(InitDbClientTest, RejectedSettingsFailStartUpAndKeepNoClient) {
  const struct {
    const char* dbType;
    const char* connParam;
    const char* error;
    // Rows that leave this out get the valid test value, so their error can only come from the
    // driver or the parameters; the last two rows set 0 and -3.
    std::int64_t connections = kTestStore.connections;
  } cases[] = {
      {"foo", kDefaultParams, "unsupported driver name: foo"},
      {"MySQL", kDefaultParams, "unsupported driver name: MySQL"},
      {"postgres", kDefaultParams,
       "no database client for driver \"postgres\": only mysql is available"},
      {"sqlite3", kDefaultParams,
       "no database client for driver \"sqlite3\": only mysql is available"},
      {"mysql", "charset=utf8mb4&parseTime=maybe", "invalid bool value: maybe"},
      {"mysql", "collation=gbk_chinese_ci&interpolateParams=True",
       "interpolateParams cannot be used with collation gbk_chinese_ci: its character set gbk "
       "is not safe for escaping on the client side"},
      {"mysql", "interpolateParams=1&collation=sjis_japanese_ci",
       "interpolateParams cannot be used with collation sjis_japanese_ci: its character set "
       "sjis is not safe for escaping on the client side"},
      {"mysql", "collation=big5_bin&interpolateParams=true",
       "interpolateParams cannot be used with collation big5_bin: its character set big5 is "
       "not safe for escaping on the client side"},
      {"mysql", "charset=utf8mb4 COLLATE x", "invalid charset name: \"utf8mb4 COLLATE x\""},
      {"mysql", "sql_mode=%zz", "invalid URL escape \"%zz\""},
      {"mysql", kDefaultParams, "store connections must be at least 1, not 0", 0},
      {"mysql", kDefaultParams, "store connections must be at least 1, not -3", -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dbType) + " " + c.connParam);
    // A new log for each row, so a line from an earlier row cannot satisfy the check below.
    testing::CapturedLog log;
    MaybeError error = InitDbClient(c.dbType, "u", "secret", "127.0.0.1", "3306", "db", c.connParam,
                                    StoreSettings{.connections = c.connections});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), c.error);
    // Contains, not ElementsAre, so other lines may accompany the failure line.
    EXPECT_THAT(log.Messages(),
                Contains(std::string("error|Failed to connet database: ") + c.error));

    // This error, rather than a connection error, shows that the failed start-up left no client
    // behind to insert with.
    TraceData record;
    InsertResult result = InsertTraceData(record);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->message(), "the database client is not initialised");
  }
}

TEST(InitDbClientTest, LogsTheConnectionStringWithThePasswordMasked) {
  testing::CapturedLog log;
  // The password holds @ and /, which also separate parts of the connection string, so masking
  // that stopped at either would show here.
  ASSERT_FALSE(InitDbClient("mysql", "nimbrel", "s3cr@t/pw", "db.example", "3306", "nimbrel",
                            kDefaultParams, kTestStore));
  EXPECT_THAT(log.Messages(),
              ElementsAre("debug|dbType:mysql dbUrl:nimbrel:****@tcp(db.example:3306)/nimbrel?" +
                          std::string(kDefaultParams) + ":"));
}

TEST(InitDbClientTest, OpensNoConnectionAndLeavesConnectionFaultsToTheInsert) {
  testing::DroppingPeer peer;
  testing::CapturedLog log;
  // Settings that only a connection can find wrong pass start-up.
  for (const char* connParam : {kDefaultParams, "collation=no_such_collation",
                                "charset=no_such_charset", "no_such_variable=1"}) {
    // EXPECT rather than ASSERT, so one refused string does not hide the results of the others.
    EXPECT_FALSE(InitDbClient("mysql", "nobody", "wrong", "127.0.0.1", peer.port(), "none",
                              connParam, kTestStore))
        << connParam;
  }
  EXPECT_FALSE(
      InitDbClient("mysql", "u", "p", "127.0.0.1", "not-a-port", "db", kDefaultParams, kTestStore));
  EXPECT_EQ(peer.accepted(), 0);
  // rfind from position 0 is a prefix test: "debug|x" gives 0, "error|x" gives npos.
  for (const auto& message : log.Messages()) EXPECT_EQ(message.rfind("debug|", 0), 0u) << message;
}

}  // namespace
}  // namespace nimbrel::dborm
