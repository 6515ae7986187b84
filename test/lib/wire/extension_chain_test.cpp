#include "lib/wire/extension_chain.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "test/lib/wire/datagram_builder.h"

namespace nimbrel {
namespace {

using testing::DatagramBuilder;

struct WalkCase {
  const char* name;
  std::function<void(DatagramBuilder&)> build;
  ChainWalk expected;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ExtensionChainTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ExtensionChainTest, Walks) {
  DatagramBuilder d;
  GetParam().build(d);
  EXPECT_EQ(walkExtensionHeaders(d.view(), d.n()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ExtensionChainTest,
    ::testing::Values(
        // Byte 12 is 8 and byte 43 is 0: one step from 11 to 43.
        WalkCase{"WellFormedTraceDatagram", [](DatagramBuilder&) {}, ChainWalk::kEnded},
        WalkCase{"ZeroLengthTraceHeader", [](DatagramBuilder& d) { d.byte(12, 0); },
                 ChainWalk::kZeroLength},
        WalkCase{"TypeZeroEndsBeforeTheLengthIsRead",
                 [](DatagramBuilder& d) { d.byte(11, 0).byte(12, 0); }, ChainWalk::kEnded},
        WalkCase{"OtherFirstTypeReadsItsLengthAt12",
                 [](DatagramBuilder& d) { d.byte(11, 0x85).byte(12, 0); }, ChainWalk::kZeroLength},
        WalkCase{"SecondHeaderOfZeroLength",
                 [](DatagramBuilder& d) { d.byte(43, 0x85).byte(44, 0).size(100); },
                 ChainWalk::kZeroLength},
        WalkCase{"SecondHeaderChainEnds",
                 [](DatagramBuilder& d) { d.byte(43, 0x85).byte(44, 2).byte(51, 0).size(100); },
                 ChainWalk::kEnded},
        // 64 units are 256 bytes: from 11 to 267.
        WalkCase{"Length64StepsTo267",
                 [](DatagramBuilder& d) { d.byte(12, 64).byte(267, 0x85).byte(268, 0).size(300); },
                 ChainWalk::kZeroLength},
        WalkCase{"Length64StepsPastTheEnd",
                 [](DatagramBuilder& d) { d.byte(12, 64).size(267).byte(267, 0x85); },
                 ChainWalk::kEnded},
        // 255 units are 1020 bytes: from 11 to 1031.
        WalkCase{"Length255StepsTo1031",
                 [](DatagramBuilder& d) { d.byte(12, 255).byte(1031, 0x85).size(1032); },
                 ChainWalk::kZeroLength},
        WalkCase{"StepToExactlyTheEndEndsTheWalk",
                 [](DatagramBuilder& d) { d.byte(12, 255).size(1031).byte(1031, 0x85); },
                 ChainWalk::kEnded},
        // The type lands on the last byte; the length byte after it lies past the datagram.
        WalkCase{"LandsOnTheLastByteOfAShortDatagram",
                 [](DatagramBuilder& d) { d.byte(43, 0x85).size(44); }, ChainWalk::kZeroLength},
        // Position 2047 is the buffer's last byte; its length byte would lie past the buffer.
        WalkCase{"LandsOnTheBuffersLastByte",
                 [](DatagramBuilder& d) {
                   d.byte(12, 255).byte(1031, 0x85).byte(1032, 254).byte(2047, 0x85).size(2048);
                 },
                 ChainWalk::kEnded},
        // Contrary to a receive buffer, the bytes past n are set: the walk must not start at all.
        WalkCase{"EmptyDatagram", [](DatagramBuilder& d) { d.size(0).byte(11, 0xFE).byte(12, 0); },
                 ChainWalk::kEnded}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbrel
