/*
 * Exercises the framing of a spool file: payloads go through encodeSpoolFrame, the resulting bytes
 * are joined, cut or damaged, and a SpoolFrameReader walks them. The tests check which payloads
 * come back and how the reader divides the rest between skipped bytes, which a good frame follows,
 * and tail bytes, which none follows.
 */
#include "lib/store/batch/spool_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::store {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string frameOf(const std::string& payload) { return encodeSpoolFrame(bytesOf(payload)); }

// Every good frame's payload, in order, as text.
std::vector<std::string> payloads(SpoolFrameReader& reader) {
  // Runs the reader to its end, so skippedBytes and tailBytes are final when a test reads them
  // afterwards.
  std::vector<std::string> found;
  while (auto payload = reader.next()) found.emplace_back(payload->begin(), payload->end());
  return found;
}

TEST(SpoolFrame, HeaderIsMagicLengthAndChecksum) {
  const std::string frame = frameOf("abc");
  ASSERT_EQ(frame.size(), kSpoolFrameHeaderSize + 3);
  // The length is little-endian, 3 for "abc". Bytes 8 to 11 hold the checksum, whose value is not
  // compared here.
  EXPECT_EQ(frame.substr(0, 8), std::string("NSP1\x03\x00\x00\x00", 8));
  EXPECT_EQ(frame.substr(12), "abc");
}

TEST(SpoolFrame, FramesAreReadBackInOrderEmptyOnesIncluded) {
  // 70000 is more than 65535, so this length needs its third byte.
  const std::string file = frameOf("first") + frameOf("") + frameOf(std::string(70000, 'x'));
  const std::vector<std::uint8_t> bytes = bytesOf(file);
  SpoolFrameReader reader(bytes);
  EXPECT_EQ(payloads(reader), (std::vector<std::string>{"first", "", std::string(70000, 'x')}));
  EXPECT_EQ(reader.skippedBytes(), 0u);
  EXPECT_EQ(reader.tailBytes(), 0u);
}

// A write cut short at any byte leaves the frames before it and nothing else.
TEST(SpoolFrame, ATornTailAtAnyByteEndsTheWalkAfterTheLastWholeFrame) {
  const std::string whole = frameOf("one") + frameOf("two, somewhat longer");
  const std::size_t secondStart = frameOf("one").size();
  // The first cut falls exactly between the frames and leaves a tail of 0; each later one leaves a
  // partial second frame, all of it tail.
  for (std::size_t cut = secondStart; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::vector<std::uint8_t> bytes = bytesOf(whole.substr(0, cut));
    SpoolFrameReader reader(bytes);
    EXPECT_EQ(payloads(reader), std::vector<std::string>{"one"});
    EXPECT_EQ(reader.tailBytes(), cut - secondStart);
  }
}

// Damage in the middle of a file costs the damaged frame only.
TEST(SpoolFrame, DamageIsSkippedUpToTheNextGoodFrame) {
  const std::string first = frameOf("first"), second = frameOf("second"), third = frameOf("third");
  // Offsets follow the header: magic at 0, length at 4, checksum at 8, payload at 12. Offset 7 is
  // the length's highest byte, so 6 grows to 0x7F000006; offset 14 turns the "c" of "second" into
  // "C".
  const struct {
    const char* what;
    std::size_t at;  // offset inside the second frame
    char flip;       // xor-ed into the byte there
  } cases[] = {
      {"magic", 0, 0x10},         {"length grown past the end", 7, 0x7F},
      {"length shrunk", 4, 0x07},  // 6 to 1
      {"checksum", 9, 0x01},      {"payload", 14, 0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = first + second + third;
    file[first.size() + c.at] ^= c.flip;
    const std::vector<std::uint8_t> bytes = bytesOf(file);
    SpoolFrameReader reader(bytes);
    EXPECT_EQ(payloads(reader), (std::vector<std::string>{"first", "third"}));
    // The whole damaged frame counts as skipped, 12 + 6 = 18 bytes, even where its header still
    // looks right.
    EXPECT_EQ(reader.skippedBytes(), second.size());
    EXPECT_EQ(reader.tailBytes(), 0u);
  }
}

TEST(SpoolFrame, GarbageAloneHoldsNoFrame) {
  // The inputs are nothing, a bare magic, a magic with the largest length, zeros, and magics in a
  // row, where each one's length field is the text of the next and so claims over 800 million
  // bytes.
  for (const std::string& garbage :
       {std::string(), std::string("NSP1"), std::string("NSP1\xFF\xFF\xFF\xFF", 8),
        std::string(100, '\0'), std::string("NSP1NSP1NSP1NSP1NSP1")}) {
    const std::vector<std::uint8_t> bytes = bytesOf(garbage);
    SpoolFrameReader reader(bytes);
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(reader.tailBytes(), garbage.size());
  }
}

}  // namespace
}  // namespace nimbrel::store
