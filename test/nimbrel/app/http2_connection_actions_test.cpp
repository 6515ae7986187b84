// HTTP/2 header blocks decoded on their connection's table, through the whole handling of each
// datagram (both decode passes): connections interleaved, each direction encoded by its own
// libnghttp2 encoder, datagrams lost and reordered on the way.
#include "nimbrel/app/http2_connection_actions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/flow/flow.h"
#include "test/nimbrel/flow/recording_flow_actions.h"
#include "test/support/captured_log.h"
#include "test/support/http2_peer.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Http2Peer;
using ::testing::SizeIs;

struct Field {
  std::string name;
  std::string value;
  bool perExchange;  // new in every exchange; otherwise the same in every one of the direction
};

// One message as sent, and what its debug line says once decoded.
struct Sent {
  std::size_t direction;
  int exchange;
  std::vector<Field> fields;
  std::string body;
  Bytes packet;
};

struct Rendering {
  std::vector<std::string> fields;  // each "name":"value",
  std::size_t unresolved = 0;
};

std::string rendered(const Field& field) {
  return fmt::format(R"("{}":"{}",)", field.name, field.value);
}

// The fields of a line made by the renderer: the header text, the unresolved count, the body.
Rendering parseLine(std::string text, const Sent& sent) {
  Rendering out;
  if (!sent.body.empty()) {
    const std::string content = " \"content\":" + sent.body + "\n";
    EXPECT_TRUE(text.ends_with(content)) << text;
    text.resize(text.size() - std::min(text.size(), content.size()));
  }
  if (const auto at = text.find(R"( "unresolved":)"); at != std::string::npos) {
    out.unresolved = std::stoul(text.substr(at + 14));
    text.resize(at);
  }
  // The fields are rendered in block order: match them against the fields sent, in order.
  for (const Field& field : sent.fields) {
    const std::string piece = rendered(field);
    if (text.starts_with(piece)) {
      out.fields.push_back(piece);
      text.erase(0, piece.size());
    }
  }
  EXPECT_EQ(text, "") << "rendered what was not sent";
  return out;
}

class ConnectionTablesFlowTest : public ::testing::Test {
 protected:
  // The debug lines of the datagram's handling that render its header block.
  std::vector<std::string> handle(const Bytes& packet) {
    log_.Clear();
    const Bytes datagram = tracegen::buildTraceDatagram({.teid = 7}, packet);
    ReceiveBuffer buffer{};
    std::copy(datagram.begin(), datagram.end(), buffer.begin());
    Http2ConnectionActions actions(recorded_, tables_, buffer, datagram.size());
    handleDatagram(buffer, datagram.size(), actions);
    std::vector<std::string> lines;
    for (const std::string& message : log_.Messages()) {
      if (message.starts_with("debug|headers: ")) lines.push_back(message.substr(15));
      if (message.starts_with("debug|encode: ")) lines.push_back(message.substr(14));
    }
    return lines;
  }

  testing::CapturedLog log_;
  testing::RecordingFlowActions recorded_;
  decode::HpackConnectionTables tables_{{.maxConnections = 16, .idleTime = std::chrono::hours(1)}};
};

// Requests of an AMF to a UDM and their answers. Each direction's encoder puts the constant
// fields into its table once and refers to them from then on; every exchange adds fields of its
// own, so that the tables fill and evict their oldest entries. The requests carry fields whose
// names are not in the static table, so the encoder names them after earlier entries; the
// answers use static names only.
std::vector<Field> request(int connection, int exchange) {
  const std::string supi = fmt::format("imsi-2089300000{:05}", connection * 1000 + exchange);
  return {
      {":method", "PUT", false},
      {":scheme", "http", false},
      {":authority", fmt::format("udm{}.example.net:8080", connection), false},
      {":path", fmt::format("/nudm-uecm/v1/{}/registrations/amf-3gpp-access", supi), true},
      {"content-type", "application/json", false},
      {"user-agent", fmt::format("AMF-{}", connection), false},
      {"3gpp-sbi-correlation-info", supi, true},
      {"3gpp-sbi-message-priority", "5", false},
      {"x-request-id", fmt::format("{:08x}-aaaa-bbbb-cccc-{:012x}", exchange, connection), true},
  };
}

std::vector<Field> response(int connection, int exchange) {
  const std::string when =
      fmt::format("Wed, 16 Dec 2026 10:{:02}:{:02} GMT", exchange / 60, exchange % 60);
  return {
      {":status", "201", false},
      {"content-type", "application/json", false},
      {"server", fmt::format("UDM-{}", connection), false},
      {"date", when, true},
      {"last-modified", when, true},
      {"location",
       fmt::format("http://udm{}.example.net:8080/nudm-uecm/v1/r/{}", connection, exchange), true},
  };
}

TEST_F(ConnectionTablesFlowTest,
       ConnectionsRenderCompletelyUntilALossAndRecoverAsFarAsHpackAllows) {
  constexpr int kConnections = 3;
  constexpr int kExchanges = 70;
  constexpr int kLost = 8;
  constexpr int kSwapped = 20;
  // Directions: 2c the requests of connection c, 2c + 1 its answers. The answers of connection
  // 0 and the requests of connection 1 each lose a datagram; two answers of connection 2 arrive
  // swapped; the other directions arrive whole and in order.
  constexpr std::size_t kLostAnswers = 1;
  constexpr std::size_t kLostRequests = 2;
  constexpr std::size_t kSwappedAnswers = 5;
  std::deque<Http2Peer> peers;  // the encoders stay where they are made
  for (int c = 0; c < kConnections; ++c) {
    const tracegen::Endpoints client{{10, 40, 0, 1},
                                     {10, 40, 1, static_cast<std::uint8_t>(c)},
                                     static_cast<std::uint16_t>(42000 + c),
                                     8080};
    peers.emplace_back(client, 1000u + static_cast<std::uint32_t>(c) * 7919u);
    peers.emplace_back(
        tracegen::Endpoints{client.destination, client.source, 8080, client.sourcePort},
        0xFFFFF000u);  // wraps around
  }
  std::vector<Sent> order;  // as the datagrams arrive
  for (int e = 0; e < kExchanges; ++e) {
    for (int c = 0; c < kConnections; ++c) {
      for (const std::size_t d : {std::size_t(2 * c), std::size_t(2 * c + 1)}) {
        const bool answer = d % 2 == 1;
        Sent sent{d,
                  e,
                  answer ? response(c, e) : request(c, e),
                  answer ? fmt::format(R"({{"guami":{}}})", e) : "",
                  {}};
        std::vector<Http2Peer::Field> fields;
        for (const Field& f : sent.fields) fields.push_back({f.name, f.value});
        sent.packet = peers[d].message(static_cast<std::uint32_t>(2 * e + 1), fields, sent.body);
        order.push_back(std::move(sent));
      }
    }
  }
  auto position = [&](std::size_t direction, int exchange) {
    return std::find_if(order.begin(), order.end(), [&](const Sent& s) {
      return s.direction == direction && s.exchange == exchange;
    });
  };
  order.erase(position(kLostAnswers, kLost));
  order.erase(position(kLostRequests, kLost));
  std::iter_swap(position(kSwappedAnswers, kSwapped), position(kSwappedAnswers, kSwapped + 1));
  auto disturbed = [&](const Sent& sent) {
    return ((sent.direction == kLostAnswers || sent.direction == kLostRequests) &&
            sent.exchange > kLost) ||
           (sent.direction == kSwappedAnswers && sent.exchange >= kSwapped);
  };

  std::map<std::size_t, int> incomplete;    // by direction
  std::map<std::size_t, int> knownAgainAt;  // the exchange after which the table was known
  for (const Sent& sent : order) {
    SCOPED_TRACE(fmt::format("direction {} exchange {}", sent.direction, sent.exchange));
    const std::vector<std::string> lines = handle(sent.packet);
    // Both passes log the same line; the table takes the block once (a second time would
    // shift every later index).
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_EQ(lines[0], lines[1]);
    // Never a field that was not sent, nor one out of place.
    const Rendering rendering = parseLine(lines[0], sent);
    const bool complete =
        rendering.unresolved == 0 && rendering.fields.size() == sent.fields.size();
    if (!disturbed(sent)) {
      EXPECT_TRUE(complete) << lines[0];
      continue;
    }
    if (knownAgainAt.contains(sent.direction)) {
      EXPECT_TRUE(complete) << "after the table was known again: " << lines[0];
    }
    if (!complete) {
      ++incomplete[sent.direction];
      EXPECT_GT(rendering.unresolved, 0u) << lines[0];
    }
    if (sent.direction == kLostRequests) {
      // Each request adds fields under names that only entries older than the loss carry
      // (3gpp-sbi-correlation-info first): entries of unknown size, after which nothing more of
      // the block is rendered and no older entry can be told apart. The encoder never sends
      // those names as text again while it holds an entry with them, so the direction is not
      // rendered completely again. The fields before them render once their entries come back.
      EXPECT_FALSE(complete) << lines[0];
      EXPECT_THAT(rendering.fields, ::testing::Contains(rendered(sent.fields[1])));  // static
      EXPECT_THAT(rendering.fields, ::testing::Contains(rendered(sent.fields[3])));  // :path
      for (std::size_t i = 6; i < sent.fields.size(); ++i) {
        EXPECT_THAT(rendering.fields, ::testing::Not(::testing::Contains(rendered(sent.fields[i]))))
            << lines[0];
      }
    } else {
      // Static names: what each exchange adds anew is rendered; only references to entries
      // older than the disturbance are unresolved, until the entries added since fill the
      // table and every older one is gone.
      for (const Field& field : sent.fields) {
        if (field.perExchange) {
          EXPECT_THAT(rendering.fields, ::testing::Contains(rendered(field))) << lines[0];
        }
      }
    }
    const std::optional<bool> known = tables_.tableKnown(peers[sent.direction].connection());
    ASSERT_TRUE(known.has_value());
    if (*known && !knownAgainAt.contains(sent.direction)) {
      knownAgainAt[sent.direction] = sent.exchange;
    }
  }
  EXPECT_GT(incomplete[kLostAnswers], 0);
  EXPECT_GT(incomplete[kSwappedAnswers], 0);
  EXPECT_EQ(incomplete[kLostRequests], kExchanges - kLost - 1);
  // The answers' tables are known again well before the end, and the rest rendered completely.
  EXPECT_LT(knownAgainAt.at(kLostAnswers), kExchanges - 10);
  EXPECT_LT(knownAgainAt.at(kSwappedAnswers), kExchanges - 10);
  EXPECT_FALSE(knownAgainAt.contains(kLostRequests));
  // Every record was stored.
  EXPECT_THAT(recorded_.inserted, SizeIs(order.size()));
}

}  // namespace
}  // namespace nimbrel
