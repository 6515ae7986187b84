/*
 * Drives InitDbClient and InsertTraceData, with a real database in the InsertTest cases and
 * without one in the InitDbClientTest cases. InsertTraceData takes just the record, so it uses the
 * client set up by the latest InitDbClient call, and a test must initialise before it inserts.
 * Stored rows are read back over a separate root session, and users made for one test let the
 * server count how often the client logged in. What the client logs is captured and compared as
 * "level|text".
 */
#include "lib/store/db_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <set>

#include "test/lib/store/db_test_support.h"
#include "test/support/captured_log.h"
#include "test/support/trace_records.h"

namespace nimbrel::store {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kDefaultParams;
using testing::kTestStore;

// Holds what the database tests share: the captured log, the test database and a root session on
// the same server. Tests call init() with the parameters under test and then insert.
class InsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::DatabaseOrSkip();
    // A skip in SetUp also keeps the test body from running, so the tests may dereference db_ and
    // root_ without checking them.
    if (!db_) GTEST_SKIP();
    root_.emplace(db_->dir);
  }

  void init(const std::string& connParam) { init(connParam, db_->user, db_->password); }
  // Each call replaces the client that later inserts use, so a test can switch parameters or users
  // midway. A failed ASSERT leaves just this helper; the calling test is marked as failed but goes
  // on.
  void init(const std::string& connParam, const std::string& user, const std::string& password,
            const std::string& host = "127.0.0.1") {
    ASSERT_FALSE(
        InitDbClient("mysql", user, password, host, db_->port, db_->name, connParam, kTestStore));
  }

  // Inserts record, expects success and the row to hold exactly the record.
  void expectRoundTrip(TraceData record) {
    // InsertTraceData writes the new id into the record it is given, so the original is kept for
    // the comparison.
    const TraceData sent = record;
    InsertResult result = InsertTraceData(record);
    // The text after << is evaluated just when the check fails, so the error is not dereferenced
    // on success.
    ASSERT_FALSE(result.error.has_value()) << result.error->message();
    EXPECT_EQ(result.rows, 1);
    ASSERT_GT(record.ID, 0);
    TraceData expected = sent;
    expected.ID = record.ID;
    EXPECT_EQ(record, expected);  // only the id changed
    // Read through the root session, which has its own character set, utf8mb4, so the parameters
    // under test affect the writing but not the reading.
    const std::optional<TraceData> stored = root_->traceRow(db_->name, record.ID);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, expected);
  }

  testing::CapturedLog log_;
  std::optional<testing::TestDatabase> db_;
  // Optional because the constructor connects at once and needs the server directory, which is
  // known only in SetUp.
  std::optional<testing::RootSession> root_;
};

// One set of connection parameters for the round trip. The name becomes part of the test's name,
// so it may hold letters and digits but no spaces or dashes.
struct Session {
  const char* name;
  const char* connParam;
};

// GoogleTest finds this by argument-dependent lookup and shows the parameters in its output
// instead of the struct's raw bytes.
void PrintTo(const Session& session, std::ostream* out) { *out << session.connParam; }

class RoundTripTest : public InsertTest, public ::testing::WithParamInterface<Session> {};

// Three inserts under each session. Together the sessions cover values escaped into the SQL text
// (interpolateParams=True) and prepared statements, each with and without backslash escapes.
TEST_P(RoundTripTest, EveryFieldIsStoredByteForByte) {
  init(GetParam().connParam);
  expectRoundTrip(testing::OrdinaryRecord());
  expectRoundTrip(testing::AwkwardRecord());
  expectRoundTrip(testing::EmptyRecord());
  // Successful inserts log nothing, so the line written by init() is the only one.
  EXPECT_EQ(log_.Lines().size(), 1u) << "only the debug line of start-up";
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, RoundTripTest,
    ::testing::Values(Session{"Default", kDefaultParams},
                      // The server takes backslashes literally, so only quotes may be doubled.
                      Session{"NoBackslashEscapes",
                              "charset=utf8mb4&collation=utf8mb4_general_ci&interpolateParams=True&"
                              "sql_mode='NO_BACKSLASH_ESCAPES'"},
                      Session{"Prepared",
                              "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&"
                              "interpolateParams=False"},
                      Session{"PreparedNoBackslashEscapes",
                              "interpolateParams=False&sql_mode=%27NO_BACKSLASH_ESCAPES%27"},
                      // No SET NAMES at all; prepared statements.
                      Session{"NoParameters", ""},
                      // A collation that is not its character set's default.
                      Session{"OtherCollation",
                              "collation=utf8mb4_unicode_ci&interpolateParams=True"},
                      // The first character set is refused, the second accepted.
                      Session{"SecondCharset",
                              "charset=no_such_charset,utf8mb4&collation=utf8mb4_general_ci&"
                              "interpolateParams=True"}),
    [](const ::testing::TestParamInfo<Session>& info) { return info.param.name; });

// In gbk a backslash can be the second byte of a character; escaping must know the session's
// character set, or 0xBF 0x27 would end the literal early.
TEST_F(InsertTest, EscapesByTheSessionsMultiByteCharacterSet) {
  // The character set is given by charset, because a gbk collation together with interpolateParams
  // is refused at start-up.
  init("charset=gbk&interpolateParams=True");
  TraceData record = testing::AwkwardRecord();
  // Escaped byte by byte, 0xBF 0x27 would become 0xBF 0x5C 0x27; gbk reads the first two bytes as
  // one character, and the bare quote then closes the literal. The value ends in 0xBF 0x5C, a
  // complete gbk character whose second byte must not be doubled.
  record.Imsi = std::string("\xBF' OR 1=1 -- \xBF\\", 15);
  record.Msisdn = "+49 'a' \\c";  // the text columns hold utf8mb4; keep them ASCII here
  record.DecMsg = "' OR 1=1 -- ";
  expectRoundTrip(record);
}

TEST_F(InsertTest, SecondInsertOfTheSameRecordIsADuplicateKey) {
  // One round with escaped SQL text and one with a prepared statement; both must report the
  // server's error in the same form.
  for (const char* connParam : {kDefaultParams, "interpolateParams=False"}) {
    SCOPED_TRACE(connParam);
    // A new user in each round, so its login count starts from zero.
    testing::DedicatedUser user(*root_, db_->name);
    init(connParam, user.name(), user.password());
    TraceData record = testing::OrdinaryRecord();
    ASSERT_FALSE(InsertTraceData(record).error);
    const std::int64_t id = record.ID;
    log_.Clear();

    // The record now carries the id from the first insert, and that id is sent as the key, hence
    // the collision.
    InsertResult result = InsertTraceData(record);
    // The key is the id, and in the store's daily partitions the id with the time it was stored.
    const std::string expected = "Error 1062 \\(23000\\): Duplicate entry '" + std::to_string(id) +
                                 "(-[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8})?' for key 'PRIMARY'";
    // MatchesRegex must match the whole message, so the brackets around 23000 are escaped and the
    // time part of the key is optional.
    ASSERT_TRUE(result.error.has_value());
    EXPECT_THAT(result.error->message(), ::testing::MatchesRegex(expected));
    EXPECT_EQ(result.rows, 0);
    // A failed insert leaves the record's id as it was.
    EXPECT_EQ(record.ID, id);
    EXPECT_THAT(log_.Messages(), Contains(::testing::MatchesRegex(
                                     "error\\|Failed to insert table trace_data: " + expected)));
    // One login for each of the two inserts; a retry would have added a third.
    EXPECT_EQ(user.logins(), 2) << "a server error is not retried";
  }
}

TEST_F(InsertTest, FailuresOfTheConnectionOrSessionFailTheInsert) {
  // InitDbClient accepts all of these settings. The faults show when an insert opens its
  // connection, and the insert returns them as its own error.
  const struct {
    const char* connParam;
    const char* password;  // null: the right one
    const char* name;      // null: the test database
    // A string rather than a pointer, as some of the texts are built from the database user's
    // name.
    std::string error;
  } cases[] = {
      {"collation=no_such_collation", nullptr, nullptr, "unknown collation: \"no_such_collation\""},
      {kDefaultParams, "wrong", nullptr,
       "Error 1045 (28000): Access denied for user '" + db_->user +
           "'@'127.0.0.1' (using password: YES)"},
      {kDefaultParams, nullptr, "no_such_db",
       "Error 1044 (42000): Access denied for user '" + db_->user +
           "'@'127.0.0.1' to database 'no_such_db'"},
      {"charset=no_such_charset", nullptr, nullptr,
       "Error 1115 (42000): Unknown character set: 'no_such_charset'"},
      // None accepted: the error of the last one tried.
      {"charset=first_bad,second_bad&collation=utf8mb4_general_ci", nullptr, nullptr,
       "Error 1115 (42000): Unknown character set: 'second_bad'"},
      {"charset=latin1&collation=utf8mb4_general_ci", nullptr, nullptr,
       "Error 1253 (42000): COLLATION 'utf8mb4_general_ci' is not valid for CHARACTER SET "
       "'latin1'"},
      {"no_such_variable=1", nullptr, nullptr,
       "Error 1193 (HY000): Unknown system variable 'no_such_variable'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connParam);
    ASSERT_FALSE(InitDbClient("mysql", db_->user, c.password ? c.password : db_->password,
                              db_->host, db_->port, c.name ? c.name : db_->name, c.connParam,
                              kTestStore));
    for (int attempt = 0; attempt < 2; ++attempt) {  // every insert fails the same way
      // Drops the start-up line and the previous attempt's line, so that exactly one failure line
      // is expected for this insert.
      log_.Clear();
      TraceData record = testing::OrdinaryRecord();
      InsertResult result = InsertTraceData(record);
      ASSERT_TRUE(result.error.has_value());
      EXPECT_EQ(result.error->message(), c.error);
      EXPECT_EQ(record.ID, 0);
      EXPECT_THAT(log_.Messages(),
                  ::testing::ElementsAre("error|Failed to insert table trace_data: " + c.error));
    }
  }
}

TEST_F(InsertTest, UnknownCollationFailsBeforeAnyLogin) {
  testing::DedicatedUser user(*root_, db_->name);
  init("collation=no_such_collation", user.name(), user.password());
  TraceData record = testing::OrdinaryRecord();
  EXPECT_TRUE(InsertTraceData(record).error);
  // The client refuses the collation name by itself, before it connects. An unknown character set,
  // in contrast, is refused by the server after login.
  EXPECT_EQ(user.logins(), 0);
}

TEST_F(InsertTest, TenInsertsOpenTenConnections) {
  testing::DedicatedUser user(*root_, db_->name);
  init(kDefaultParams, user.name(), user.password());
  std::set<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    TraceData record = testing::OrdinaryRecord();
    ASSERT_FALSE(InsertTraceData(record).error);
    ids.insert(record.ID);
  }
  EXPECT_EQ(ids.size(), 10u);
  // As many logins as inserts: a connection is not kept for the next insert.
  EXPECT_EQ(user.logins(), 10);
}

// The user exists only for 127.0.0.1: over the Unix socket it would be 'user'@'localhost'.
TEST_F(InsertTest, ConnectsOverTcpAlsoForLocalhostAndForAnEmptyHost) {
  // Shared by both rounds, so the two logins expected at the end are one for each host.
  testing::DedicatedUser user(*root_, db_->name);
  for (const char* host : {"localhost", ""}) {
    SCOPED_TRACE(host);
    init(kDefaultParams, user.name(), user.password(), host);
    TraceData record = testing::EmptyRecord();
    InsertResult result = InsertTraceData(record);
    EXPECT_FALSE(result.error) << result.error->message();
  }
  EXPECT_EQ(user.logins(), 2);
}

TEST_F(InsertTest, OtherParametersAreSessionVariables) {
  // With an increment of 1000 and an offset of 7 the server hands out ids such as 7, 1007 and
  // 2007, so the remainder by 1000 shows that both variables reached the session.
  init(std::string(kDefaultParams) + "&auto_increment_increment=1000&auto_increment_offset=7");
  for (int i = 0; i < 2; ++i) {
    TraceData record = testing::EmptyRecord();
    ASSERT_FALSE(InsertTraceData(record).error);
    EXPECT_EQ(record.ID % 1000, 7) << record.ID;
  }

  // sql_mode replaces the server's strict default: a too long address is cut, not refused.
  TraceData tooLong = testing::EmptyRecord();
  // The address and port take 21 characters, which is all the column keeps; " and more" is the
  // part that is cut.
  tooLong.SrcAddr = "100.100.100.100:65535 and more";
  // Initialised again without the increment variables and without sql_mode, so the server's own
  // strict mode applies.
  init(kDefaultParams);
  InsertResult strict = InsertTraceData(tooLong);
  ASSERT_TRUE(strict.error.has_value());
  EXPECT_THAT(strict.error->message(), HasSubstr("Error 1406 (22001): Data too long"));
  // The refused insert left the id at 0, so the same record can be sent again under the new mode.
  init(std::string(kDefaultParams) + "&sql_mode='NO_BACKSLASH_ESCAPES'");
  ASSERT_FALSE(InsertTraceData(tooLong).error);
  EXPECT_EQ(root_->traceRow(db_->name, tooLong.ID)->SrcAddr, "100.100.100.100:65535");
}

// Like the service's datagram workers: many threads with small stacks, all inserting at once.
TEST_F(InsertTest, ManyThreadsInsertAtOnce) {
  // Called once, before any thread starts, so that all threads insert through the same client.
  init(kDefaultParams);
  constexpr int kThreads = 1024;
  // 256 KiB for each thread, 256 MiB for all 1024. std::thread cannot set a stack size, hence the
  // pthread calls.
  constexpr std::size_t kStack = 256 * 1024;
  // Each thread reads and writes its own job alone, so the jobs need no lock; the results are read
  // after the join.
  struct Job {
    TraceData record;
    InsertResult result;
  };
  // Sized up front: the threads hold pointers to the elements, which growing the vector would
  // invalidate.
  std::vector<Job> jobs(kThreads);
  std::vector<pthread_t> threads(kThreads);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  int started = 0, failure = 0;
  // The increment also runs after a failed pthread_create, so started then counts the thread that
  // was not created. If index 5 fails, started ends at 6, threads 0 to 4 are joined and the
  // message names thread 5.
  for (; started < kThreads && failure == 0; ++started) {
    jobs[started].record = testing::AwkwardRecord();
    // Gives each record a different content, so a row that mixes up two threads' records would not
    // compare equal.
    jobs[started].record.TaskID = started;
    failure = pthread_create(
        &threads[started], &attr,
        [](void* arg) -> void* {
          auto* job = static_cast<Job*>(arg);
          job->result = InsertTraceData(job->record);
          return nullptr;
        },
        &jobs[started]);
  }
  pthread_attr_destroy(&attr);
  for (int i = 0; i < started - (failure != 0 ? 1 : 0); ++i) pthread_join(threads[i], nullptr);
  // Checked after the joins, because an early return would destroy the jobs while threads still
  // use them. pthread_create returns the error number instead of setting errno.
  ASSERT_EQ(failure, 0) << "thread " << started - 1 << ": " << std::strerror(failure);

  std::set<std::int64_t> ids;
  for (const Job& job : jobs) {
    ASSERT_FALSE(job.result.error) << job.result.error->message();
    ids.insert(job.record.ID);
  }
  // Two inserts that were given the same id would make the set smaller.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
  for (const Job& job : {jobs.front(), jobs.back()}) {
    EXPECT_EQ(root_->traceRow(db_->name, job.record.ID), job.record);
  }
}

// Needs no database, since these settings are refused before any connection is made. Driver names
// are matched with their case, and known drivers other than mysql get a message of their own.
TEST(InitDbClientTest, RejectedSettingsFailStartUpAndKeepNoClient) {
  const struct {
    const char* dbType;
    const char* connParam;
    const char* error;
    // Rows that leave this out use a valid number, so that their own fault is the one reported.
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
    testing::CapturedLog log;
    MaybeError error = InitDbClient(c.dbType, "u", "secret", "127.0.0.1", "3306", "db", c.connParam,
                                    StoreSettings{.connections = c.connections});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), c.error);
    EXPECT_THAT(log.Messages(),
                Contains(std::string("error|Failed to connet database: ") + c.error));

    // A refused start-up must not leave a client from an earlier InitDbClient call in use, so the
    // insert has to fail with this message.
    TraceData record;
    InsertResult result = InsertTraceData(record);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->message(), "the database client is not initialised");
  }
}

TEST(InitDbClientTest, LogsTheConnectionStringWithThePasswordMasked) {
  testing::CapturedLog log;
  // The password holds @ and /, which also separate parts of the connection string, so masking
  // must not depend on finding them. The host is not contacted.
  ASSERT_FALSE(InitDbClient("mysql", "nimbrel", "s3cr@t/pw", "db.example", "3306", "nimbrel",
                            kDefaultParams, kTestStore));
  EXPECT_THAT(log.Messages(),
              ElementsAre("debug|dbType:mysql dbUrl:nimbrel:****@tcp(db.example:3306)/nimbrel?" +
                          std::string(kDefaultParams) + ":"));
}

TEST(InitDbClientTest, OpensNoConnectionAndLeavesConnectionFaultsToTheInsert) {
  // Listens on a real port and counts connections, so a connection attempt at start-up would show.
  testing::DroppingPeer peer;
  testing::CapturedLog log;
  // Settings that only a connection can find wrong pass start-up.
  for (const char* connParam : {kDefaultParams, "collation=no_such_collation",
                                "charset=no_such_charset", "no_such_variable=1"}) {
    EXPECT_FALSE(InitDbClient("mysql", "nobody", "wrong", "127.0.0.1", peer.port(), "none",
                              connParam, kTestStore))
        << connParam;
  }
  EXPECT_FALSE(
      InitDbClient("mysql", "u", "p", "127.0.0.1", "not-a-port", "db", kDefaultParams, kTestStore));
  EXPECT_EQ(peer.accepted(), 0);
  // rfind with position 0 looks at the start of the text alone, so this checks the prefix.
  for (const auto& message : log.Messages()) EXPECT_EQ(message.rfind("debug|", 0), 0u) << message;
}

}  // namespace
}  // namespace nimbrel::store
