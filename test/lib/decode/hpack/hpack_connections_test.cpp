// HPACK tables per connection, called as the first decode pass calls them: which table a segment
// takes, what happens to it on segments it cannot follow, and the limits on what is kept.
#include "lib/decode/hpack/hpack_connections.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lib/wire/byte_reader.h"
#include "lib/wire/decode_passes.h"
#include "lib/wire/trace_format.h"
#include "test/support/captured_log.h"
#include "test/support/http2_peer.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace nimbrel::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using testing::Http2Peer;
using Clock = HpackConnectionTables::Clock;

const Clock::time_point kStart{std::chrono::hours(1)};

tracegen::Endpoints endpoints(std::uint8_t host) {
  return {{10, 0, 0, host}, {10, 0, 1, 1}, static_cast<std::uint16_t>(40000 + host), 8080};
}

const Http2Peer::Field kFields[] = {
    {":status", "201"}, {"content-type", "application/json"}, {"server", "UDM"}};
const std::string kRendered =
    R"(":status":"201","content-type":"application/json","server":"UDM",)";

// Decodes the packet's header block as the first decode pass hands it over; returns the line, or
// "failed" for a block that does not decode.
class ConnectionTablesTest : public ::testing::Test {
 protected:
  std::string decode(const Bytes& packet, Clock::time_point now = kStart) {
    const Bytes datagram = tracegen::buildTraceDatagram({}, packet);
    ReceiveBuffer buffer{};
    std::copy(datagram.begin(), datagram.end(), buffer.begin());
    const ByteReader bytes(buffer);
    auto lengths = readHttp2Lengths(bytes, kTraceFramingSize);
    EXPECT_TRUE(static_cast<bool>(lengths));
    auto frames = readHttp2Frames(bytes, kTraceFramingSize, *lengths);
    EXPECT_TRUE(static_cast<bool>(frames));
    const RenderedBlock rendered = tables_.decode(readHttp2Segment(buffer, datagram.size()),
                                                  frames->headerBlock, frames->payload, now);
    if (rendered.status != 0) return "failed";
    return std::string(rendered.word) + " " + rendered.text;
  }

  testing::CapturedLog log_;
  HpackConnectionTables tables_{{.maxConnections = 1, .idleTime = std::chrono::seconds(10)}};
};

TEST_F(ConnectionTablesTest, EachDirectionHasItsOwnTableWithinTheLimits) {
  Http2Peer a(endpoints(1), 100);
  Http2Peer b(endpoints(2), 200);
  Http2Peer c(endpoints(3), 300);
  for (Http2Peer* peer : {&a, &b}) {
    EXPECT_EQ(decode(peer->message(1, kFields)), "headers: " + kRendered);
    EXPECT_EQ(decode(peer->message(3, kFields)), "headers: " + kRendered);
  }
  EXPECT_EQ(tables_.tableCount(), 2u);
  // A third direction is beyond one connection's two tables: the least recently used goes.
  EXPECT_EQ(decode(c.message(1, kFields)), "headers: " + kRendered);
  EXPECT_EQ(tables_.tableCount(), 2u);
  EXPECT_EQ(tables_.tableKnown(a.connection()), std::nullopt);
  EXPECT_TRUE(tables_.tableKnown(b.connection()).has_value());
  EXPECT_EQ(decode(b.message(5, kFields)), "headers: " + kRendered);
  // a's next block refers to entries of a table no longer held: they are unresolved.
  EXPECT_EQ(decode(a.message(5, kFields)), R"(headers:  "unresolved":3)");
}

TEST_F(ConnectionTablesTest, AnIdleTableIsForgotten) {
  Http2Peer a(endpoints(1), 100);
  Http2Peer b(endpoints(2), 200);
  EXPECT_EQ(decode(a.message(1, kFields), kStart), "headers: " + kRendered);
  EXPECT_EQ(decode(b.message(1, kFields), kStart + std::chrono::seconds(8)),
            "headers: " + kRendered);
  // Ten seconds after its last use a table is kept; later it is not.
  EXPECT_EQ(decode(b.message(3, kFields), kStart + std::chrono::seconds(10)),
            "headers: " + kRendered);
  EXPECT_TRUE(tables_.tableKnown(a.connection()).has_value());
  EXPECT_EQ(decode(b.message(5, kFields), kStart + std::chrono::seconds(11)),
            "headers: " + kRendered);
  EXPECT_EQ(tables_.tableKnown(a.connection()), std::nullopt);
  EXPECT_EQ(decode(a.message(3, kFields), kStart + std::chrono::seconds(11)),
            R"(headers:  "unresolved":3)");
}

// A size update to 0 empties the sender's table: from then on the table is wholly known.
const Bytes kEmptyThenFull = {0x20, 0x3F, 0xE1, 0x1F};  // size updates to 0, then to 4096

TEST_F(ConnectionTablesTest, ABlockThatDoesNotFitAKnownTableRendersAsOnAFreshOne) {
  Http2Peer a(endpoints(1), 100);
  EXPECT_EQ(decode(a.segment(1, kEmptyThenFull)), "headers: ");
  EXPECT_EQ(tables_.tableKnown(a.connection()), true);
  // Index 62, the first dynamic entry, while the table is known to be empty: an error on the
  // connection's table, an unresolved field on a fresh one. The record is stored all the same.
  EXPECT_EQ(decode(a.segment(3, Bytes{0xBE})), R"(headers:  "unresolved":1)");
  EXPECT_EQ(tables_.tableKnown(a.connection()), false);
}

TEST_F(ConnectionTablesTest, SegmentsTheTableCannotFollowMakeItUnknown) {
  Http2Peer a(endpoints(1), 100);
  EXPECT_EQ(decode(a.segment(1, kEmptyThenFull)), "headers: ");
  EXPECT_EQ(decode(a.message(3, kFields)), "headers: " + kRendered);
  // A DATA frame alone leaves the table as it was. Its payload is taken for a header block, as
  // always; this one happens to decode.
  const Bytes body = {0x82};
  EXPECT_EQ(decode(a.packet(tracegen::http2Frame(tracegen::kHttp2Data, 1, 3, body))),
            R"(headers: ":method":"GET",)");
  EXPECT_EQ(decode(a.message(5, kFields)), "headers: " + kRendered);
  EXPECT_EQ(tables_.tableKnown(a.connection()), true);

  // A padded HEADERS frame: the passes take its padding for part of the block.
  Bytes padded = {0};  // pad length 0
  const Bytes block = a.headerBlock(kFields);
  padded.insert(padded.end(), block.begin(), block.end());
  EXPECT_EQ(decode(a.packet(tracegen::http2Frame(tracegen::kHttp2Headers, 0x4 | 0x8, 7, padded))),
            "failed");
  EXPECT_EQ(tables_.tableKnown(a.connection()), false);
  EXPECT_EQ(decode(a.message(9, kFields)), R"(headers:  "unresolved":3)");

  // A segment that does not follow the one before, here one sent again: the table is taken as
  // unknown and learns the block's entries anew.
  Http2Peer b(endpoints(2), 200);
  EXPECT_EQ(decode(b.segment(1, kEmptyThenFull)), "headers: ");
  const Bytes again = b.message(3, kFields);
  EXPECT_EQ(decode(again), "headers: " + kRendered);
  EXPECT_EQ(decode(again), "headers: " + kRendered);
  EXPECT_EQ(tables_.tableKnown(b.connection()), false);
  EXPECT_EQ(decode(b.message(5, kFields)), "headers: " + kRendered);
}

}  // namespace
}  // namespace nimbrel::decode
