/*
 * Tests the spool as a queue of batches kept in numbered files in a folder. Batches are appended,
 * the oldest file is taken with oldest(), read back through the frame reader and batch decoder,
 * and then removed. Other tests cover the size cap, files left by an earlier run, the hold on the
 * folder and a failing open.
 */
#include "lib/store/batch/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/global/whole_file.h"
#include "lib/store/batch/spool_batch.h"
#include "lib/store/batch/spool_frame.h"
#include "test/support/test_env.h"
#include "test/support/trace_records.h"

namespace nimbrel::store {
namespace {

// Records a test failure and returns null when the open fails, so callers assert the pointer
// before using it. The default cap of 1 GiB is far above what these tests write.
std::unique_ptr<Spool> openSpool(const std::string& folder, std::uint64_t cap = 1 << 30) {
  auto opened = Spool::Open(folder, cap);
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    return nullptr;
  }
  return *std::move(opened);
}

TraceBatch batchOf(std::int64_t task) {
  TraceBatch batch{newBatchId(), {testing::AwkwardRecord()}};
  batch.records[0].TaskID = task;
  return batch;
}

// The bytes a batch takes up in a spool file, frame header included; the tests compare it with
// bytes() and file sizes.
std::uint64_t frameSize(const TraceBatch& batch) {
  return encodeSpoolFrame(encodeSpoolBatch(batch)).size();
}

// The batches in a spool file, in order.
std::vector<TraceBatch> batchesIn(const SpoolFile& file) {
  const Checked<std::string> content = readWholeFile(file.path);
  std::vector<TraceBatch> batches;
  if (!content) {
    ADD_FAILURE() << content.error().message();
    return batches;
  }
  // The reader stops at the first point with no further good frame, so a damaged file shows up as
  // missing batches in the comparison.
  SpoolFrameReader reader(*content);
  while (auto payload = reader.next()) batches.push_back(*decodeSpoolBatch(*payload));
  return batches;
}

TEST(Spool, BatchesComeBackInOrderFromTheOldestFileOnward) {
  testing::TempDir dir;
  const std::string folder = dir / "spool";  // made by Open
  auto spool = openSpool(folder);
  ASSERT_TRUE(spool);
  EXPECT_TRUE(spool->empty());
  const std::vector<TraceBatch> sent = {batchOf(1), batchOf(2), batchOf(3)};
  for (const TraceBatch& batch : sent) {
    EXPECT_EQ(spool->append(batch).outcome, SpoolAppend::kStored);
  }
  // One size stands for all three, as the batches differ only in id and TaskID, which are
  // fixed-width.
  EXPECT_EQ(spool->bytes(), 3 * frameSize(sent[0]));

  const std::optional<SpoolFile> oldest = spool->oldest();
  ASSERT_TRUE(oldest.has_value());
  EXPECT_EQ(std::filesystem::path(oldest->path).filename(), "00000000000000000001.spool");
  EXPECT_EQ(batchesIn(*oldest), sent);
  // The oldest file takes no more appends once handed out.
  EXPECT_EQ(spool->append(batchOf(4)).outcome, SpoolAppend::kStored);
  // Batch 4 went to a second file, so the first still holds exactly the three sent.
  EXPECT_EQ(batchesIn(*oldest), sent);
  spool->remove(*oldest);
  EXPECT_FALSE(std::filesystem::exists(oldest->path));

  const std::optional<SpoolFile> next = spool->oldest();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->number, 2u);
  EXPECT_EQ(batchesIn(*next)[0].records[0].TaskID, 4);
  spool->remove(*next);
  EXPECT_TRUE(spool->empty());
  EXPECT_EQ(spool->bytes(), 0u);
}

TEST(Spool, AtItsCapABatchIsRefusedWholeAndNothingIsWritten) {
  testing::TempDir dir;
  const TraceBatch batch = batchOf(1);
  // The cap is two and a half frames: two fit, and a third would need three. The half left over
  // would expose a partial write.
  auto spool = openSpool(dir.path(), 2 * frameSize(batch) + frameSize(batch) / 2);
  ASSERT_TRUE(spool);
  EXPECT_EQ(spool->append(batch).outcome, SpoolAppend::kStored);
  EXPECT_EQ(spool->append(batch).outcome, SpoolAppend::kStored);
  EXPECT_EQ(spool->append(batch).outcome, SpoolAppend::kFull);
  EXPECT_EQ(spool->bytes(), 2 * frameSize(batch));
  // The size on disk must agree with the spool's own count after the refusal.
  EXPECT_EQ(std::filesystem::file_size(spool->oldest()->path), 2 * frameSize(batch));
}

TEST(Spool, FilesOfAnEarlierRunCountAndComeFirstNewAppendsGoToANewFile) {
  testing::TempDir dir;
  {
    // The inner scope destroys this spool, which gives up the folder so that the open below can
    // succeed.
    auto spool = openSpool(dir.path());
    ASSERT_TRUE(spool);
    ASSERT_EQ(spool->append(batchOf(1)).outcome, SpoolAppend::kStored);
  }
  std::ofstream(dir / "notes.txt") << "not a spool file";
  std::ofstream(dir / "1.spool") << "not named like one either";
  auto spool = openSpool(dir.path());
  ASSERT_TRUE(spool);
  // Only the first run's batch counts; the two stray files add nothing.
  EXPECT_EQ(spool->bytes(), frameSize(batchOf(1)));
  ASSERT_EQ(spool->append(batchOf(2)).outcome, SpoolAppend::kStored);
  // The append above went to file 2 although file 1 was never handed out in this run, so file 1
  // still holds one batch.
  const std::optional<SpoolFile> oldest = spool->oldest();
  ASSERT_TRUE(oldest.has_value());
  EXPECT_EQ(oldest->number, 1u);
  EXPECT_EQ(batchesIn(*oldest)[0].records[0].TaskID, 1);
  spool->remove(*oldest);
  EXPECT_EQ(spool->oldest()->number, 2u);
}

TEST(Spool, OneProcessAtATimeHoldsTheFolder) {
  testing::TempDir dir;
  auto first = openSpool(dir.path());
  ASSERT_TRUE(first);
  // Opened directly, because openSpool would report the expected error as a test failure.
  auto second = Spool::Open(dir.path(), 1 << 20);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "spool folder " + dir.path() + " is in use by another process");
  // Destroying the holder is enough to free the folder for the next open.
  first.reset();
  EXPECT_TRUE(openSpool(dir.path()));
}

TEST(Spool, AFolderThatCannotBeMadeFailsTheOpen) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  // The parent of the folder is a regular file, so creating it must fail.
  auto opened = Spool::Open(dir / "file/spool", 1 << 20);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "create spool folder " + (dir / "file/spool") + ": not a directory");
}

}  // namespace
}  // namespace nimbrel::store
