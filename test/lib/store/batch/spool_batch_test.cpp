/*
 * Checks that a batch survives encodeSpoolBatch and decodeSpoolBatch unchanged, and that the
 * decoder refuses input that is cut short, too long, of another version or with a count or length
 * beyond its bytes.
 */
#include "lib/store/batch/spool_batch.h"

#include <gtest/gtest.h>

#include "test/support/trace_records.h"

namespace nimbrel::store {
namespace {

TraceBatch sampleBatch() {
  TraceBatch batch{0x0123456789ABCDEFull, {}};
  batch.records = {testing::OrdinaryRecord(), testing::AwkwardRecord(), testing::EmptyRecord()};
  batch.records[0].ID = -5;  // every field travels, the id too
  return batch;
}

TEST(SpoolBatch, EveryFieldRoundTripsByteForByte) {
  // The second batch has no records, so a count of zero must decode to a batch and not to a
  // refusal.
  for (const TraceBatch& batch : {sampleBatch(), TraceBatch{1, {}}}) {
    const std::vector<std::uint8_t> payload = encodeSpoolBatch(batch);
    const std::optional<TraceBatch> decoded = decodeSpoolBatch(payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, batch);
  }
}

TEST(SpoolBatch, AnythingButOneWholeBatchIsRefused) {
  const std::vector<std::uint8_t> payload = encodeSpoolBatch(sampleBatch());
  // Tries every proper prefix, the empty one included; the full size is left out because it
  // decodes.
  for (std::size_t cut = 0; cut < payload.size(); ++cut) {
    EXPECT_FALSE(decodeSpoolBatch(std::span(payload).first(cut))) << "cut at " << cut;
  }
  std::vector<std::uint8_t> longer = payload;
  longer.push_back(0);
  EXPECT_FALSE(decodeSpoolBatch(longer)) << "a byte left over";
  std::vector<std::uint8_t> otherVersion = payload;
  otherVersion[0] = 2;
  EXPECT_FALSE(decodeSpoolBatch(otherVersion)) << "another version";
}

// A count or length larger than the bytes is refused before anything is allocated for it.
TEST(SpoolBatch, CountsAndLengthsAreCheckedAgainstTheBytes) {
  std::vector<std::uint8_t> hugeCount = encodeSpoolBatch(TraceBatch{1, {}});
  // The count follows 1 version byte and 8 id bytes, so it fills bytes 9 to 12. All ones claim
  // 4294967295 records where none follow.
  for (std::size_t i = 9; i < 13; ++i) hugeCount[i] = 0xFF;
  EXPECT_FALSE(decodeSpoolBatch(hugeCount));

  TraceBatch one{1, {testing::EmptyRecord()}};
  std::vector<std::uint8_t> hugeLength = encodeSpoolBatch(one);
  // The sum is 29, so bytes 29 to 32 are overwritten.
  const std::size_t imsiLength = 1 + 8 + 4 + 8 + 8;  // version, id, count, ID, TaskID
  for (std::size_t i = imsiLength; i < imsiLength + 4; ++i) hugeLength[i] = 0xFF;
  EXPECT_FALSE(decodeSpoolBatch(hugeLength));
}

}  // namespace
}  // namespace nimbrel::store
