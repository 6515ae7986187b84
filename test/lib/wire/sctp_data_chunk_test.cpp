#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "lib/wire/decode_passes.h"

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An IPv4 and SCTP common header (32 bytes, content not read by the walk), then chunks.
Bytes packetWith(const std::vector<Bytes>& chunks) {
  Bytes packet(kSctpChunkTypeOffset, 0);
  for (const Bytes& chunk : chunks) packet.insert(packet.end(), chunk.begin(), chunk.end());
  return packet;
}

// A chunk of type with the given length field, holding size bytes in all.
Bytes chunk(std::uint8_t type, std::uint16_t length, std::size_t size) {
  Bytes bytes(size, 0xAA);
  bytes[0] = type;
  bytes[1] = 0;
  if (size > 3) {
    bytes[2] = static_cast<std::uint8_t>(length >> 8);
    bytes[3] = static_cast<std::uint8_t>(length);
  }
  return bytes;
}

constexpr std::uint8_t kSack = 3;
constexpr std::uint8_t kData = 0;

struct WalkCase {
  const char* name;
  Bytes packet;
  std::size_t at;                        // where the DATA chunk is taken to begin
  std::optional<std::size_t> heldBytes;  // unset: the first chunk, read as it stands
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class SctpDataChunkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(SctpDataChunkTest, FindsTheFirstDataChunk) {
  const SctpChunkPlace place = findSctpDataChunk(GetParam().packet);
  EXPECT_EQ(place.at, GetParam().at);
  EXPECT_EQ(place.heldBytes, GetParam().heldBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Found, SctpDataChunkTest,
    ::testing::Values(
        WalkCase{"FirstChunkIsData", packetWith({chunk(kData, 20, 20), chunk(kData, 20, 20)}), 32,
                 std::nullopt},
        WalkCase{"SackThenData", packetWith({chunk(kSack, 16, 16), chunk(kData, 21, 24)}), 48, 21},
        // a chunk length that is not a multiple of 4 is padded
        WalkCase{"PaddedControlChunk", packetWith({chunk(kSack, 18, 20), chunk(kData, 17, 20)}), 52,
                 17},
        WalkCase{"TwoControlChunks",
                 packetWith({chunk(kSack, 4, 4), chunk(9, 8, 8), chunk(kData, 16, 16)}), 44, 16},
        // the packet ends inside the DATA chunk's user data: what it holds
        WalkCase{"DataCutShort", packetWith({chunk(kSack, 16, 16), chunk(kData, 200, 30)}), 48,
                 30}),
    [](const auto& info) { return std::string(info.param.name); });

// No DATA chunk can be reached: the first chunk's place, read as before.
INSTANTIATE_TEST_SUITE_P(
    NotFound, SctpDataChunkTest,
    ::testing::Values(
        WalkCase{"NoChunkAtAll", packetWith({}), 32, std::nullopt},
        WalkCase{"OnlyASack", packetWith({chunk(kSack, 16, 16)}), 32, std::nullopt},
        // a length below the chunk header would never move on
        WalkCase{"ZeroLength", packetWith({chunk(kSack, 0, 16), chunk(kData, 16, 16)}), 32,
                 std::nullopt},
        WalkCase{"LengthBelowTheHeader", packetWith({chunk(kSack, 3, 16), chunk(kData, 16, 16)}),
                 32, std::nullopt},
        WalkCase{"SackPastThePacket", packetWith({chunk(kSack, 40, 16), chunk(kData, 16, 16)}), 32,
                 std::nullopt},
        WalkCase{"SackHeaderCut", packetWith({chunk(kSack, 16, 3)}), 32, std::nullopt},
        // a DATA chunk needs its 16-byte header
        WalkCase{"DataHeaderCut", packetWith({chunk(kSack, 16, 16), chunk(kData, 16, 15)}), 32,
                 std::nullopt},
        WalkCase{"DataLengthBelowItsHeader",
                 packetWith({chunk(kSack, 16, 16), chunk(kData, 12, 16)}), 32, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel
