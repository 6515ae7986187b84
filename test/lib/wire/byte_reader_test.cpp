/*
 * Checks bounds-checked reads from a five-byte array: single values, ranges and the rest from an
 * offset. A read that does not fit gives an error whose text names the field, and the arithmetic
 * behind that check must not overflow. The last test covers reads whose offset and width are fixed
 * at compile time.
 */
#include "lib/wire/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace nimbrel {
namespace {

constexpr std::array<std::uint8_t, 5> kBytes = {0x01, 0x02, 0xFF, 0x80, 0x00};

TEST(ByteReaderTest, ReadsInsideTheBytes) {
  const ByteReader bytes(kBytes);
  EXPECT_EQ(*bytes.U8(4, "x"), 0x00);
  EXPECT_EQ(*bytes.U16(2, "x"), 0xFF80);
  auto range = bytes.Bytes(1, 4, "x");
  ASSERT_TRUE(range);
  // The same address shows that the range is a view into the caller's bytes, not a copy.
  EXPECT_EQ(range->data(), kBytes.data() + 1);
  EXPECT_EQ(range->size(), 4u);
  // An offset equal to the size is valid as long as nothing is read there.
  EXPECT_TRUE(bytes.Bytes(5, 0, "x"));
  EXPECT_EQ(bytes.Rest(5, "x")->size(), 0u);
  EXPECT_EQ(bytes.Rest(2, "x")->size(), 3u);
}

TEST(ByteReaderTest, ARangePastTheEndIsAnErrorNamingIt) {
  const ByteReader bytes(kBytes);
  // Offset 4 is the last byte, so one of the two bytes is missing. Rest takes no count, so its
  // message below gives none.
  EXPECT_EQ(bytes.U16(4, "frame length").error().message(),
            "frame length of 2 bytes at offset 4 runs past the 5 bytes available");
  EXPECT_EQ(bytes.U8(5, "type").error().message(),
            "type of 1 bytes at offset 5 runs past the 5 bytes available");
  EXPECT_EQ(bytes.Bytes(2, 4, "block").error().message(),
            "block of 4 bytes at offset 2 runs past the 5 bytes available");
  EXPECT_EQ(bytes.Rest(6, "message").error().message(),
            "message at offset 6 runs past the 5 bytes available");
}

TEST(ByteReaderTest, HugeOffsetsAndCountsDoNotWrapAround) {
  const ByteReader bytes(kBytes);
  // Adding offset and count would wrap: 1 + kMax gives 0 and kMax + 2 gives 1, both seemingly
  // within five bytes.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  EXPECT_FALSE(bytes.Bytes(1, kMax, "x"));
  EXPECT_FALSE(bytes.Bytes(kMax, 2, "x"));
  EXPECT_FALSE(bytes.U16(kMax, "x"));
  EXPECT_FALSE(bytes.Rest(kMax, "x"));
}

TEST(ByteReaderTest, FixedReadsAreBigEndian) {
  constexpr std::span<const std::uint8_t, 5> view(kBytes);
  // The extra parentheses keep the macro from splitting its arguments at the template's comma.
  EXPECT_EQ((fixedBigEndian<0, 4>(view)), 0x0102FF80u);
  EXPECT_EQ((fixedBigEndian<3, 2>(view)), 0x8000u);
  EXPECT_EQ((fixedBigEndian<2, 1>(view)), 0xFFu);
}

}  // namespace
}  // namespace nimbrel
