// HTTP/2 fields on a table rebuilt from the connection's earlier stored messages: equal to what
// the sender encoded when every earlier message follows on, and never wrong when one is missing.
#include "web/api/http2_rebuild.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "test/support/http2_peer.h"

namespace nimbrel::web {
namespace {

using Field = testing::Http2Peer::Field;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TraceData stored(std::vector<std::uint8_t> packet) {
  TraceData record;
  record.RawMsg = std::move(packet);
  record.Length = static_cast<std::int64_t>(record.RawMsg.size());
  return record;
}

Pairs pairs(const std::vector<Field>& fields) {
  Pairs out;
  for (const Field& f : fields) out.emplace_back(f.name, f.value);
  return out;
}

// A client's requests on one connection: later ones reuse what earlier ones put in the table.
struct Connection {
  std::deque<std::string> texts;  // what the fields' views show; a deque keeps them in place
  std::vector<std::vector<Field>> sent;
  std::vector<TraceData> records;

  std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }
};

Connection requests(std::size_t count) {
  testing::Http2Peer client({{10, 0, 0, 1}, {10, 0, 0, 2}, 40000, 29504}, 7777);
  Connection connection;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string imsi = "imsi-20893000000000" + std::to_string(i % 3);
    connection.sent.push_back(
        {{":method", "POST"},
         {":path", connection.keep("/nudm-uecm/v1/" + imsi + "/registrations")},
         {":scheme", "http"},
         {"user-agent", "AMF </script><img src=x onerror=alert(1)>"},
         {"x-request-id", connection.keep(imsi)}});
    connection.records.push_back(stored(
        client.message(static_cast<std::uint32_t>(2 * i + 1), connection.sent.back(), "{}")));
  }
  return connection;
}

TEST(Http2Rebuild, EveryEarlierMessageGivesTheSendersFields) {
  const Connection connection = requests(6);
  for (std::size_t last = 0; last < connection.records.size(); ++last) {
    const std::vector<TraceData> earlier(connection.records.begin(),
                                         connection.records.begin() + last);
    const RebuiltFields rebuilt = RebuildHeaderFields(earlier, connection.records[last]);
    ASSERT_TRUE(rebuilt.hasHeaderBlock);
    EXPECT_TRUE(rebuilt.headers.decoded);
    EXPECT_EQ(rebuilt.headers.unresolved, 0u) << last;
    EXPECT_FALSE(rebuilt.headers.cutShort);
    EXPECT_EQ(rebuilt.headers.fields, pairs(connection.sent[last])) << last;
    EXPECT_EQ(rebuilt.rebuiltFrom, last);
  }
}

TEST(Http2Rebuild, AMissingMessageLeavesFieldsOutInsteadOfGuessing) {
  const Connection connection = requests(6);
  struct Case {
    std::vector<std::size_t> earlier;  // indices of the stored earlier messages
    std::size_t rebuiltFrom;
  };
  for (const Case& c : {Case{{}, 0}, Case{{0, 1, 3, 4}, 2}, Case{{0, 1, 2, 3}, 0}, Case{{4}, 1}}) {
    std::vector<TraceData> earlier;
    for (std::size_t i : c.earlier) earlier.push_back(connection.records[i]);
    const RebuiltFields rebuilt = RebuildHeaderFields(earlier, connection.records[5]);
    ASSERT_TRUE(rebuilt.hasHeaderBlock);
    EXPECT_EQ(rebuilt.rebuiltFrom, c.rebuiltFrom);
    const Pairs sent = pairs(connection.sent[5]);
    // What is shown is the sender's fields in order, some of them left out and counted.
    std::size_t at = 0;
    for (const auto& field : rebuilt.headers.fields) {
      while (at < sent.size() && sent[at] != field) ++at;
      ASSERT_LT(at, sent.size()) << field.first << ": " << field.second;
      ++at;
    }
    const bool complete = rebuilt.headers.unresolved == 0 && !rebuilt.headers.cutShort;
    EXPECT_EQ(complete, rebuilt.headers.fields.size() == sent.size());
    if (!c.earlier.empty() && c.earlier.back() != 4) {
      EXPECT_FALSE(complete);  // the message before the last is missing: a gap
    }
  }
}

TEST(Http2Rebuild, AMessageWithoutAHeaderBlock) {
  testing::Http2Peer client({{10, 0, 0, 1}, {10, 0, 0, 2}, 40000, 29504}, 1);
  const std::uint8_t settings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
  const RebuiltFields rebuilt = RebuildHeaderFields({}, stored(client.packet(settings)));
  EXPECT_FALSE(rebuilt.hasHeaderBlock);
  EXPECT_TRUE(rebuilt.headers.fields.empty());
}

}  // namespace
}  // namespace nimbrel::web
