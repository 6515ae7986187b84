// The trace datagram framing: every field at the offset where the service reads it.
#include "tools/tracegen/trace_datagram_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/tracegen/samples.h"

namespace nimbrel::tracegen {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t width) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + width);
}

TEST(TraceDatagramBuilder, PutsEveryFieldAtItsOffset) {
  const Bytes packet = {0x45, 0x00, 0x00, 0x05, 0xAA};
  TraceContext context;
  context.teid = 0xA1B2C3D4;
  context.imsi = *imsiField("20893000000001");  // 14 digits, one zero byte of padding
  context.ifType = 7;
  context.msgType = 9;
  context.timestamp = directedTimestamp(3, 0x0102030405060708);
  const Bytes datagram = buildTraceDatagram(context, packet);

  ASSERT_EQ(datagram.size(), 49u);
  struct Field {
    std::size_t offset;
    Bytes expected;
    const char* what;
  };
  const Field fields[] = {
      {0, {0x34}, "flags: version 1, protocol type 1, E"},
      {1, {0xFF}, "message type"},
      {2, {0x00, 41}, "GTP-U length n - 8"},
      {4, {0xA1, 0xB2, 0xC3, 0xD4}, "TEID"},
      {8, {0, 0, 0}, "sequence number and N-PDU number"},
      {11, {0xFE}, "next extension type: trace"},
      {12, {8}, "extension length in 4-byte units"},
      {13, {'2', '0', '8', '9', '3', '0', '0', '0', '0', '0', '0', '0', '0', '1', 0}, "IMSI"},
      {28, {7}, "interface type"},
      {29, {9}, "message type"},
      {30, {3, 2, 3, 4, 5, 6, 7, 8}, "direction, then the low 7 bytes of the time"},
      {38, {0, 0, 0, 0, 0}, "unused"},
      {43, {0}, "no further extension header"},
      {44, packet, "carried packet"},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(slice(datagram, field.offset, field.expected.size()), field.expected) << field.what;
  }
}

TEST(TraceDatagramBuilder, TimestampIsSignedAndBeginsAtTheDirectionByte) {
  TraceContext context;
  context.timestamp = -2;
  const Bytes datagram = buildTraceDatagram(context, {});
  EXPECT_EQ(slice(datagram, 30, 8), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(datagram.size(), kTraceFramingSize);
  EXPECT_EQ(slice(datagram, 2, 2), Bytes({0, 36}));
}

TEST(TraceDatagramBuilder, DirectedTimestamp) {
  EXPECT_EQ(directedTimestamp(1, 0), std::int64_t{1} << 56);
  EXPECT_EQ(directedTimestamp(0, 1700000000123456), 1700000000123456);
  // The time's own top byte gives way to the direction.
  EXPECT_EQ(directedTimestamp(2, 0xFF00000000000005), (std::int64_t{2} << 56) + 5);
  EXPECT_LT(directedTimestamp(0x80, 0), 0);
}

TEST(TraceDatagramBuilder, ImsiField) {
  EXPECT_EQ(imsiField("208930000000001"),
            ImsiField({'2', '0', '8', '9', '3', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'}));
  EXPECT_EQ(imsiField(""), ImsiField{});
  EXPECT_EQ(imsiField("2089300000000012"), std::nullopt);
}

TEST(TraceDatagramBuilder, InterfaceTypeFollowsTheCarriedProtocol) {
  EXPECT_EQ(interfaceTypeFor(buildSample(Sample::kNgap)), 1);
  EXPECT_EQ(interfaceTypeFor(buildSample(Sample::kPfcp)), 4);
  EXPECT_EQ(interfaceTypeFor(buildSample(Sample::kHttp2)), 0);
  EXPECT_EQ(interfaceTypeFor(Bytes{0x45}), 0);
}

}  // namespace
}  // namespace nimbrel::tracegen
