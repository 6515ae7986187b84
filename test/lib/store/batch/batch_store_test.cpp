/*
 * Runs BatchStore and its insert functions against a real database and compares what was sent with
 * what the tables hold. Records go in through add and travel in batches to the server, or to spool
 * files when that fails, from where they are replayed; drain and the counters tell a test how far
 * they got. The fixture reads the tables through a root session of its own, apart from the store's
 * connections. Tests on the same server keep their rows apart by a random task id. The
 * thread-limit test needs no fixture and runs in a child process.
 */
#include "lib/store/batch/batch_store.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "lib/store/batch/batch_insert.h"
#include "lib/store/batch/spool_batch.h"
#include "lib/store/batch/spool_frame.h"
#include "lib/store/connection.h"
#include "test/lib/store/batch/commit_cutting_proxy.h"
#include "test/lib/store/db_test_support.h"
#include "test/support/captured_log.h"
#include "test/support/child_process.h"
#include "test/support/proc_readers.h"
#include "test/support/sanitized_build.h"
#include "test/support/throwaway_server.h"
#include "test/support/trace_records.h"
#include "test/support/wait_until.h"

namespace nimbrel::store {
namespace {

using ::testing::HasSubstr;
using testing::kDefaultParams;
using testing::WaitUntil;

constexpr auto kLongWait = std::chrono::seconds(60);

// In this mode a backslash in a literal is an ordinary character, so text that relies on backslash
// escapes would be stored wrongly. The value replaces the session's whole sql_mode, strict mode
// included.
constexpr const char* kNoBackslashEscapes =
    "charset=utf8mb4&collation=utf8mb4_general_ci&interpolateParams=True&"
    "sql_mode='NO_BACKSLASH_ESCAPES'";

// Gives 1 to 4294967294: the remainder is at most 4294967293 and 1 is added, so 0 cannot occur.
// Tests find their rows by this id alone, and rows of earlier runs may still be there.
std::int64_t freshTask() {
  std::random_device random;
  return 1 + static_cast<std::int64_t>(random() % 0xFFFFFFFEu);
}

// The port is separate from db so that a test can put a proxy, or a port where nothing listens, in
// place of the real server.
ConnectPlan planFor(const testing::TestDatabase& db, const std::string& port,
                    const std::string& connParam = kDefaultParams) {
  return testing::PlanFor(db.user, db.password, db.host, port, db.name, connParam);
}

// Fatal ASSERT macros cannot be used in a function that returns a value, so a failed start is
// recorded and null returned; the caller has to check the pointer before using it.
std::unique_ptr<BatchStore> startStore(const ConnectPlan& plan, BatchSettings settings) {
  auto started = BatchStore::Start(plan, std::move(settings), false);
  if (!started) {
    ADD_FAILURE() << started.error().message();
    return nullptr;
  }
  return *std::move(started);
}

// Records with bytes that end or change a quoted literal, the largest raw message, and one
// whose raw message is nothing but such bytes.
std::vector<TraceData> hostileRecords(std::int64_t task) {
  std::vector<TraceData> records = {testing::OrdinaryRecord(), testing::AwkwardRecord(),
                                    testing::EmptyRecord(), testing::AwkwardRecord()};
  const std::uint8_t awkward[] = {0x00, 0x27, 0x22, 0x5C, 0x0A, 0x0D, 0x1A, 0xFF, 0xC0, 0xBF};
  records[3].RawMsg.clear();
  // 2004 bytes are 200 rounds of the ten and four more, so the message ends on 0x5C, right where a
  // quoted literal would close.
  for (int i = 0; i < 2004; ++i) records[3].RawMsg.push_back(awkward[i % sizeof awkward]);
  records[3].Length = 2004;
  records[3].Timestamp = 42;
  for (TraceData& record : records) record.TaskID = task;
  return records;
}

// Makes two lists comparable, changing them in place. The ids are zeroed because the database
// assigns them, and the order is fixed because rows are read back without one. Records that tie on
// all three keys but differ elsewhere could still end up in different order.
void sortRecords(std::vector<TraceData>& records) {
  for (TraceData& record : records) record.ID = 0;
  std::sort(records.begin(), records.end(), [](const TraceData& a, const TraceData& b) {
    return std::tie(a.Timestamp, a.RawMsg, a.Imsi) < std::tie(b.Timestamp, b.RawMsg, b.Imsi);
  });
}

// Looks at the last extension, so a file renamed to end in .spool.damaged no longer counts. The
// folder must exist, or the iterator throws.
bool spoolFilesLeft(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".spool") return true;
  }
  return false;
}

class BatchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::DatabaseOrSkip();
    // A skip here keeps the test body from running, so tests can use *db_ unchecked.
    if (!db_) GTEST_SKIP();
    useServer(*db_);
    spool_ = dir_ / "spool";
  }

  // Called again when a server has been restarted, since the session to the stopped one is of no
  // more use. server_ has to change along with root_, because the queries take the database name
  // from it.
  void useServer(const testing::TestDatabase& db) {
    root_.reset();
    server_ = db;
    root_.emplace(db.dir);
  }

  BatchSettings settings(std::size_t connections, std::size_t batchRows) const {
    return {connections, batchRows, std::chrono::milliseconds(5), spool_, 1 << 30};
  }

  std::int64_t countRows(std::int64_t task) {
    return std::stoll(*root_->rows("SELECT COUNT(*) FROM " + server_.name +
                                   ".trace_data WHERE task_id = " + std::to_string(task))[0][0]);
  }

  // Fetches the ids first and then each row by its id. Without ORDER BY the order is open, so
  // callers sort before they compare.
  std::vector<TraceData> rowsOf(std::int64_t task) {
    std::vector<TraceData> rows;
    for (const auto& row : root_->rows("SELECT id FROM " + server_.name +
                                       ".trace_data WHERE task_id = " + std::to_string(task))) {
      rows.push_back(*root_->traceRow(server_.name, std::stoll(*row[0])));
    }
    return rows;
  }

  // The timestamps 0 to count - 1 are what tells the records apart, so a lost or doubled one shows
  // up in a sorted comparison.
  std::vector<TraceData> manyRecords(std::int64_t task, int count) {
    std::vector<TraceData> records;
    for (int i = 0; i < count; ++i) {
      TraceData record = testing::OrdinaryRecord();
      record.TaskID = task;
      record.Timestamp = i;
      records.push_back(std::move(record));
    }
    return records;
  }

  testing::CapturedLog log_;
  std::optional<testing::TestDatabase> db_;
  testing::TestDatabase server_;
  std::optional<testing::RootSession> root_;
  testing::TempDir dir_;
  std::string spool_;
};

struct Escaping {
  const char* name;
  const char* connParam;
};

class BatchRoundTripTest : public BatchStoreTest, public ::testing::WithParamInterface<Escaping> {};

TEST_P(BatchRoundTripTest, EveryFieldIsStoredByteForByte) {
  const std::int64_t task = freshTask();
  std::vector<TraceData> sent = hostileRecords(task);
  {
    // Three rows per batch: the four records need two batches.
    auto store = startStore(planFor(*db_, db_->port, GetParam().connParam), settings(2, 3));
    ASSERT_TRUE(store);
    for (const TraceData& record : sent) store->add(record);
    store->drain();
    EXPECT_EQ(store->counts().stored, sent.size());
    EXPECT_EQ(store->counts().spooled, 0u);
  }
  std::vector<TraceData> stored = rowsOf(task);
  sortRecords(sent);
  sortRecords(stored);
  EXPECT_EQ(stored, sent);
  EXPECT_FALSE(spoolFilesLeft(spool_));
}

INSTANTIATE_TEST_SUITE_P(Escapings, BatchRoundTripTest,
                         ::testing::Values(Escaping{"Backslashes", kDefaultParams},
                                           Escaping{"NoBackslashEscapes", kNoBackslashEscapes}),
                         [](const auto& info) { return std::string(info.param.name); });

// The store picks the bulk form on this server; the multi-row text form, which MySQL's servers
// get, is run here directly. Both store the same bytes and both are all or nothing.
struct FormCase {
  const char* name;
  BatchForm form;
  const char* connParam;
};

class BatchFormTest : public BatchStoreTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(BatchFormTest, StoresEveryFieldByteForByte) {
  const std::int64_t task = freshTask();
  TraceBatch batch{newBatchId(), hostileRecords(task)};
  Connection conn;
  ASSERT_FALSE(conn.open(planFor(*db_, db_->port, GetParam().connParam)));
  EXPECT_EQ(batchFormFor(conn.handle()), BatchForm::kBulk);
  EXPECT_EQ(insertBatch(conn.handle(), batch, 3, false, GetParam().form).outcome,
            BatchOutcome::kStored);
  std::vector<TraceData> stored = rowsOf(task);
  sortRecords(batch.records);
  sortRecords(stored);
  EXPECT_EQ(stored, batch.records);
}

// One bad row fails the whole transaction: neither the rows before it nor the ledger entry stay.
TEST_P(BatchFormTest, ABatchIsNeverHalfStored) {
  const std::int64_t task = freshTask();
  // The bad record is the last of five, so four good rows come before it and would remain if the
  // transaction were not rolled back.
  TraceBatch batch{newBatchId(), manyRecords(task, 5)};
  batch.records[4].Imsi = std::string(16, '1');  // one byte too long for the column
  Connection conn;
  // The server's default (strict) mode: a sql_mode of only NO_BACKSLASH_ESCAPES would cut the
  // value with a warning instead.
  ASSERT_FALSE(conn.open(planFor(*db_, db_->port)));
  const BatchForm form = GetParam().form;
  const BatchInsertResult result = insertBatch(conn.handle(), batch, 2, false, form);
  EXPECT_EQ(result.outcome, BatchOutcome::kFailed);
  EXPECT_EQ(countRows(task), 0);
  // A ledger entry left behind would make the next attempt look already stored, and the batch
  // would be lost.
  EXPECT_TRUE(root_
                  ->rows("SELECT 1 FROM " + server_.name +
                         ".trace_batch WHERE batch_id = " + std::to_string(batch.id))
                  .empty());

  // The batch keeps its id: after a failure the id is still free, after a success the ledger knows
  // it and the rows are not added again.
  batch.records[4].Imsi = "123456789012345";
  EXPECT_EQ(insertBatch(conn.handle(), batch, 2, false, form).outcome, BatchOutcome::kStored);
  EXPECT_EQ(countRows(task), 5);
  EXPECT_EQ(insertBatch(conn.handle(), batch, 2, false, form).outcome,
            BatchOutcome::kAlreadyStored);
  EXPECT_EQ(countRows(task), 5);
}

INSTANTIATE_TEST_SUITE_P(Forms, BatchFormTest,
                         ::testing::Values(FormCase{"Bulk", BatchForm::kBulk, kDefaultParams},
                                           FormCase{"MultiRowText", BatchForm::kMultiRowText,
                                                    kDefaultParams},
                                           FormCase{"MultiRowTextNoBackslashEscapes",
                                                    BatchForm::kMultiRowText, kNoBackslashEscapes}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchStoreTest, WhileTheDatabaseIsDownBatchesAreSpooledAndReplayedOnceItIsBack) {
  testing::ThrowawayServer server;
  useServer(server.database());
  const std::int64_t task = freshTask();
  const std::vector<TraceData> records = manyRecords(task, 65);
  auto store = startStore(planFor(server_, server.port()), settings(2, 10));
  ASSERT_TRUE(store);
  for (int i = 0; i < 25; ++i) store->add(records[i]);
  // Two full batches of ten and a rest of five get stored without a drain. They must be through
  // before the server stops, or some would be spooled and the count of 40 below would be off.
  ASSERT_TRUE(WaitUntil([&] { return store->counts().stored == 25; }, kLongWait));

  server.stop();
  for (int i = 25; i < 65; ++i) store->add(records[i]);
  ASSERT_TRUE(WaitUntil([&] { return store->counts().spooled == 40; }, kLongWait));
  EXPECT_TRUE(log_.Contains("Failed to insert table trace_data: "));
  EXPECT_TRUE(spoolFilesLeft(spool_));

  server.start();
  useServer(server.database());
  // The store was not restarted: it reconnects with the plan it was given at the start and empties
  // the spool by itself.
  ASSERT_TRUE(WaitUntil([&] { return !spoolFilesLeft(spool_); }, kLongWait));
  store->drain();
  EXPECT_EQ(store->counts().replayed, 40u);
  std::vector<TraceData> stored = rowsOf(task);
  std::vector<TraceData> sent = records;
  sortRecords(stored);
  sortRecords(sent);
  EXPECT_EQ(stored, sent) << "every record exactly once";
}

class UnknownCommitTest : public BatchStoreTest,
                          public ::testing::WithParamInterface<testing::CommitCuttingProxy::Cut> {};

// The batch's COMMIT is cut, whether it happened or not, refused (as a Galera node refuses a
// transaction that failed certification), or answered OK while the transaction was rolled back
// (as a Galera node answered for a transaction that retention's DROP PARTITION had aborted): the
// replay stores the batch once.
TEST_P(UnknownCommitTest, TheBatchIsSpooledAndStoredExactlyOnce) {
  testing::CommitCuttingProxy proxy(db_->port, GetParam());
  const std::int64_t task = freshTask();
  const std::vector<TraceData> records = manyRecords(task, 5);
  // One connection and five rows per batch put all five records into one batch, so there is a
  // single COMMIT for the proxy to spoil.
  auto store = startStore(planFor(*db_, proxy.port()), settings(1, 5));
  ASSERT_TRUE(store);
  for (const TraceData& record : records) store->add(record);
  ASSERT_TRUE(WaitUntil([&] { return store->counts().replayed == 5; }, kLongWait));
  store->drain();
  // The proxy steps in once, so the replay's own COMMIT gets through the same proxy.
  EXPECT_EQ(proxy.cuts(), 1);
  EXPECT_EQ(store->counts().spooled, 5u);
  // Zero even when the COMMIT took effect: the store had no confirmation it could rely on, so the
  // records count as spooled and then as replayed.
  EXPECT_EQ(store->counts().stored, 0u);
  // With kAfterCommit the rows were there before the replay, which must recognise the batch by its
  // id rather than insert it again.
  EXPECT_EQ(countRows(task), 5);
  EXPECT_FALSE(spoolFilesLeft(spool_));
  EXPECT_TRUE(log_.Contains([] {
    switch (GetParam()) {
      case testing::CommitCuttingProxy::Cut::kRefuseCommit:
        return "Failed to insert table trace_data: Error 1213 (40001): Deadlock";
      case testing::CommitCuttingProxy::Cut::kRollBackBehindAnOk:
        return "Failed to insert table trace_data: the server confirmed the commit, but the batch "
               "is not in the ledger";
      // Whether the cut comes before or after the COMMIT, the client sees the same lost
      // connection, so it cannot tell the two apart.
      default:
        return "Failed to insert table trace_data: Lost connection";
    }
  }()));
}

INSTANTIATE_TEST_SUITE_P(Cuts, UnknownCommitTest,
                         ::testing::Values(testing::CommitCuttingProxy::Cut::kAfterCommit,
                                           testing::CommitCuttingProxy::Cut::kBeforeCommit,
                                           testing::CommitCuttingProxy::Cut::kRefuseCommit,
                                           testing::CommitCuttingProxy::Cut::kRollBackBehindAnOk),
                         [](const auto& info) -> std::string {
                           switch (info.param) {
                             case testing::CommitCuttingProxy::Cut::kAfterCommit:
                               return "AfterCommit";
                             case testing::CommitCuttingProxy::Cut::kBeforeCommit:
                               return "BeforeCommit";
                             case testing::CommitCuttingProxy::Cut::kRefuseCommit:
                               return "RefusedLikeACertificationFailure";
                             case testing::CommitCuttingProxy::Cut::kRollBackBehindAnOk:
                               return "RolledBackBehindAnOk";
                           }
                           return "";
                         });

TEST_F(BatchStoreTest, AtTheSpoolsCapNewBatchesAreDroppedAndCounted) {
  const TraceData record = testing::OrdinaryRecord();
  const std::uint64_t frame = encodeSpoolFrame(encodeSpoolBatch({1, {record}})).size();
  BatchSettings limited = settings(1, 1);
  // Room for two and a half frames: with frames of 400 bytes the cap is 1000, two take 800, and a
  // third would need 1200 and is dropped.
  limited.spoolBytes = 2 * frame + frame / 2;
  auto store = startStore(planFor(*db_, testing::FreePort()), limited);  // nothing listens
  ASSERT_TRUE(store);
  for (int i = 0; i < 3; ++i) store->add(record);
  store->drain();
  EXPECT_EQ(store->counts().spooled, 2u);
  EXPECT_EQ(store->counts().dropped, 1u);
  EXPECT_THAT(log_.Messages(), ::testing::Contains("error|spool " + spool_ + " is at its cap of " +
                                                   std::to_string(limited.spoolBytes) +
                                                   " bytes: 1 records dropped, 1 in all"));
}

// A spool left by an earlier run, its last write torn, is replayed at start.
TEST_F(BatchStoreTest, ASpoolLeftByAnEarlierRunIsReplayedAtStart) {
  const std::int64_t task = freshTask();
  const std::vector<TraceData> records = manyRecords(task, 7);
  {
    // Nothing listens on this port, so all seven records go to the spool. The block ends the first
    // store before a second one opens the same folder.
    auto store = startStore(planFor(*db_, testing::FreePort()), settings(2, 3));
    ASSERT_TRUE(store);
    for (const TraceData& record : records) store->add(record);
    store->drain();
    ASSERT_EQ(store->counts().spooled, 7u);
  }
  std::string lastFile;
  for (const auto& entry : std::filesystem::directory_iterator(spool_)) {
    if (entry.path().extension() == ".spool") lastFile = std::max(lastFile, entry.path().string());
  }
  const std::string whole = encodeSpoolFrame(encodeSpoolBatch({1, {records[0]}}));
  // Half a frame, appended behind the whole ones. It holds part of a record that is already
  // spooled, so the counts of seven below also show that nothing was replayed from it.
  std::ofstream(lastFile, std::ios::app) << whole.substr(0, whole.size() / 2);

  auto store = startStore(planFor(*db_, db_->port), settings(2, 3));
  ASSERT_TRUE(store);
  ASSERT_TRUE(WaitUntil([&] { return !spoolFilesLeft(spool_); }, kLongWait));
  store->drain();
  EXPECT_EQ(store->counts().replayed, 7u);
  EXPECT_EQ(countRows(task), 7);
  EXPECT_TRUE(log_.Contains("damaged bytes skipped"));
}

// Damage to a spool file: what the replay stores, what it counts as dropped, and that the file
// is kept aside. The file holds four batches of five records, in frames of equal size.
struct Damage {
  const char* name;
  // frame is the size of one frame in bytes, so batch n of the undamaged file, counted from 0,
  // starts at n * frame.
  void (*apply)(std::string& file, std::size_t frame);
  // In records, not batches: a frame that cannot be read costs its whole batch of five.
  std::uint64_t lost;
};

class SpoolDamageTest : public BatchStoreTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(SpoolDamageTest, LostRecordsAreCountedAndTheFileIsKeptAside) {
  const std::int64_t task = freshTask();
  const std::vector<TraceData> records = manyRecords(task, 20);
  std::string file;
  std::size_t frame = 0;
  for (std::uint64_t batch = 0; batch < 4; ++batch) {
    const std::vector<TraceData> five(records.begin() + 5 * batch, records.begin() + 5 * batch + 5);
    const std::string bytes = encodeSpoolFrame(encodeSpoolBatch({newBatchId(), five}));
    frame = bytes.size();
    file += bytes;
  }
  // The damage is done in memory and the file put in place before the store starts, because the
  // spool is read at start.
  GetParam().apply(file, frame);
  std::filesystem::create_directories(spool_);
  const std::string path = spool_ + "/00000000000000000001.spool";
  std::ofstream(path, std::ios::binary) << file;

  auto store = startStore(planFor(*db_, db_->port), settings(1, 5));
  ASSERT_TRUE(store);
  // Holds once the damaged file has been renamed, for its extension is then .damaged.
  ASSERT_TRUE(WaitUntil([&] { return !spoolFilesLeft(spool_); }, kLongWait));
  store->drain();
  EXPECT_EQ(store->counts().replayed, 20 - GetParam().lost);
  EXPECT_EQ(store->counts().dropped, GetParam().lost);
  EXPECT_EQ(countRows(task), static_cast<std::int64_t>(20 - GetParam().lost));
  EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(
      log_.Contains(fmt::format("{} records lost, {} dropped in all; the file is kept as {}",
                                GetParam().lost, GetParam().lost, path + ".damaged")))
      << ::testing::PrintToString(log_.Messages());
}

INSTANTIATE_TEST_SUITE_P(Damages, SpoolDamageTest,
                         ::testing::Values(Damage{"OneFlippedByte",
                                                  [](std::string& file, std::size_t frame) {
                                                    // The middle of the second frame, so intact batches
                                                    // lie on both sides and 15 of the 20 records are
                                                    // still replayed.
                                                    file[frame + frame / 2] ^= 0x01;
                                                  },
                                                  5},
                                           Damage{"TwoFrameMarkersWiped",
                                                  [](std::string& file, std::size_t frame) {
                                                    file.replace(frame, 4, "\0\0\0\0");
                                                    file.replace(2 * frame, 4, "\0\0\0\0");
                                                  },
                                                  10},
                                           Damage{"LastWriteTorn",
                                                  [](std::string& file, std::size_t frame) {
                                                    // Three and a half frames stay, and the fourth batch
                                                    // is lost.
                                                    file.resize(file.size() - frame / 2);
                                                  },
                                                  5}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef SANITIZED_BUILD
// The sanitizers need far more address space than the limits below leave. A thread takes 8 MiB
// of address space for its stack: 40 MiB leave room for a few, 4 MiB for none.
TEST(BatchStoreThreads, ARefusedThreadFailsTheStartOrLeavesFewerConnections) {
  const struct {
    // Address space left above what the child already uses. 40 MiB hold at most five stacks of 8
    // MiB, far short of 64 connections; 4 MiB hold none, so Start itself fails.
    long roomKb;
    const char* said;
  } cases[] = {
      {40 * 1024, "batch store: the system refused a thread: "},
      {4 * 1024, "refused: cannot start the spool's replay thread: "},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The limit applies to a whole process, so it is set in a child and leaves the test program
    // alone.
    testing::ChildProcess child;
    ASSERT_FALSE(child.Fork(
        [&] {
          testing::CapturedLog log;
          const BatchSettings settings{64, 10, std::chrono::milliseconds(5), dir / "spool",
                                       1 << 20};
          const ConnectPlan plan = planFor(testing::TestDatabase{}, testing::FreePort());
          // Measured right before the limit is set. VmSize is in kB: 100000 in use and 40960 of
          // room give 140960 kB, or 144343040 bytes.
          const rlim_t room =
              static_cast<rlim_t>(testing::statusKb(::getpid(), "VmSize") + c.roomKb) * 1024;
          const rlimit limit{room, room};
          ::setrlimit(RLIMIT_AS, &limit);
          Checked<std::unique_ptr<BatchStore>> started = BatchStore::Start(plan, settings, false);
          if (!started) {
            std::printf("refused: %s\n", started.error().message().c_str());
          } else {
            (*started)->add(testing::OrdinaryRecord());
            (*started)->drain();
          }
          // The captured log exists in the child's memory alone; printing it is how the parent
          // gets to see it.
          for (const std::string& message : log.Messages()) std::printf("%s\n", message.c_str());
          std::fflush(stdout);
        },
        /*captureOutput=*/true));
    const std::string output = child.ReadOutput();
    EXPECT_EQ(child.Wait(), 0) << output;
    EXPECT_THAT(output, HasSubstr(c.said));
  }
}
#endif

}  // namespace
}  // namespace nimbrel::store
