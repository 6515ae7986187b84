// The HPACK decoder as a whole: the RFC 7541 examples, every error class, input split at every
// byte, what it still does while emitting is off, and what it makes of blocks whose connection
// history is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/decode/hpack/hpack.h"
#include "test/lib/decode/hpack/hpack_test_util.h"

namespace nimbrel::decode {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using testing::Field;
using testing::FieldCollector;
using testing::fromHex;
using ::testing::IsEmpty;
using testing::Literal;

// One header block and the decoder state expected right after it. The fields are those of this
// block alone, while table and tableSize describe everything the decoder holds by then, entries
// from earlier blocks included.
struct ExampleBlock {
  const char* hex;
  std::vector<Field> fields;
  std::vector<Field> table;  // newest first
  // Counted as HPACK counts it, name length plus value length plus 32 for an entry: custom-key
  // with custom-header gives 10 + 13 + 32 = 55.
  std::size_t tableSize;
};

// A connection's worth of blocks. Later blocks refer by index to entries that earlier ones added,
// so their order matters and none can be decoded alone unless it is the first.
struct Example {
  const char* name;
  // Given to the decoder's constructor. At 256 the response examples overflow the table and
  // exercise eviction; at 4096 nothing in these examples is evicted.
  std::size_t tableCapacity;
  std::vector<ExampleBlock> blocks;  // decoded in order by one decoder
};

// The expected lists are shared by the plain and the Huffman-coded examples, so both codings must
// lead to the same fields and the same table.
const std::vector<Field> kRequest1 = {
    {":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const std::vector<Field> kRequest2 = {{":method", "GET"},
                                      {":scheme", "http"},
                                      {":path", "/"},
                                      {":authority", "www.example.com"},
                                      {"cache-control", "no-cache"}};
const std::vector<Field> kRequest3 = {{":method", "GET"},
                                      {":scheme", "https"},
                                      {":path", "/index.html"},
                                      {":authority", "www.example.com"},
                                      {"custom-key", "custom-value"}};
// The other three fields of the first request are indexed from the static table and add nothing.
// The one entry counts 10 + 15 + 32 = 57 bytes; cache-control then adds 53 for 110, and custom-key
// adds 54 for 164.
const std::vector<Field> kRequestTable1 = {{":authority", "www.example.com"}};
const std::vector<Field> kRequestTable2 = {{"cache-control", "no-cache"},
                                           {":authority", "www.example.com"}};
const std::vector<Field> kRequestTable3 = {{"custom-key", "custom-value"},
                                           {"cache-control", "no-cache"},
                                           {":authority", "www.example.com"}};

// The two dates differ in the last second digit, so the third response cannot index the held date
// and has to add a new 65-byte entry.
const char kDate1[] = "Mon, 21 Oct 2013 20:13:21 GMT";
const char kDate2[] = "Mon, 21 Oct 2013 20:13:22 GMT";
const char kLocation[] = "https://www.example.com";
const char kCookie[] = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";
const std::vector<Field> kResponse1 = {
    {":status", "302"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}};
const std::vector<Field> kResponse2 = {
    {":status", "307"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}};
const std::vector<Field> kResponse3 = {
    {":status", "200"},      {"cache-control", "private"}, {"date", kDate2},
    {"location", kLocation}, {"content-encoding", "gzip"}, {"set-cookie", kCookie}};
// All four fields enter the table, at 42 + 52 + 65 + 63 = 222 bytes. They stand in reverse order
// of arrival, because index 62 is the newest entry.
const std::vector<Field> kResponseTable1 = {
    {"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}, {":status", "302"}};
// The new :status entry would bring the table to 222 + 42 = 264 bytes, over 256, so the oldest
// entry, :status 302, goes and the size is 222 again.
const std::vector<Field> kResponseTable2 = {
    {":status", "307"}, {"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}};
// Three additions push out all the older entries. The date (65) evicts cache-control, leaving 235;
// content-encoding (52) evicts the old date, leaving 222; set-cookie (98) evicts location and then
// :status 307, leaving 215. The block still reports cache-control and location, since it refers to
// them before they are evicted.
const std::vector<Field> kResponseTable3 = {
    {"set-cookie", kCookie}, {"content-encoding", "gzip"}, {"date", kDate2}};

// RFC 7541 Appendix C.2 to C.6, with the dynamic table the RFC shows after each block.
const std::vector<Example>& rfcExamples() {
  // Built at the first call and shared by the tests that loop over it. A third member of true in a
  // field, as for the password, is the never-indexed flag that must come through with the field.
  static const std::vector<Example> examples = {
      {"C.2.1 literal with indexing",
       4096,
       {{"400a637573746f6d2d6b65790d637573746f6d2d686561646572",
         {{"custom-key", "custom-header"}},
         {{"custom-key", "custom-header"}},
         55}}},
      {"C.2.2 literal without indexing",
       4096,
       {{"040c2f73616d706c652f70617468", {{":path", "/sample/path"}}, {}, 0}}},
      {"C.2.3 literal never indexed",
       4096,
       {{"100870617373776f726406736563726574", {{"password", "secret", true}}, {}, 0}}},
      {"C.2.4 indexed field", 4096, {{"82", {{":method", "GET"}}, {}, 0}}},
      {"C.3 requests without Huffman",
       4096,
       {{"828684410f7777772e6578616d706c652e636f6d", kRequest1, kRequestTable1, 57},
        {"828684be58086e6f2d6361636865", kRequest2, kRequestTable2, 110},
        {"828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565", kRequest3, kRequestTable3,
         164}}},
      {"C.4 requests with Huffman",
       4096,
       {{"828684418cf1e3c2e5f23a6ba0ab90f4ff", kRequest1, kRequestTable1, 57},
        {"828684be5886a8eb10649cbf", kRequest2, kRequestTable2, 110},
        {"828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf", kRequest3, kRequestTable3, 164}}},
      {"C.5 responses without Huffman, eviction at 256",
       256,
       {{"4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a32"
         "3120474d546e1768747470733a2f2f7777772e6578616d706c652e636f6d",
         kResponse1, kResponseTable1, 222},
        {"4803333037c1c0bf", kResponse2, kResponseTable2, 222},
        {"88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a6970"
         "7738666f6f3d4153444a4b48514b425a584f5157454f50495541585157454f49553b206d61782d61"
         "67653d333630303b2076657273696f6e3d31",
         kResponse3, kResponseTable3, 215}}},
      {"C.6 responses with Huffman, eviction at 256",
       256,
       {{"488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad"
         "171863c78f0b97c8e9ae82ae43d3",
         kResponse1, kResponseTable1, 222},
        {"4883640effc1c0bf", kResponse2, kResponseTable2, 222},
        {"88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2"
         "e6c7b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
         kResponse3, kResponseTable3, 215}}},
  };
  return examples;
}

// One decoder serves all blocks of an example, so an error in table upkeep shows up either in the
// table comparison or as a wrong field in a later block.
TEST(HpackDecoderTest, DecodesTheRfcExamplesKeepingTheTableAcrossBlocks) {
  for (const Example& example : rfcExamples()) {
    SCOPED_TRACE(example.name);
    HpackDecoder decoder(example.tableCapacity);
    FieldCollector collected(decoder);
    for (const ExampleBlock& block : example.blocks) {
      SCOPED_TRACE(block.hex);
      // The expected fields are listed per block, so those of the block before have to go. The
      // decoder itself is not reset.
      collected.fields.clear();
      // Fatal on failure, as the blocks after this one would be decoded against a table that is
      // already off.
      ASSERT_EQ(testing::decodeBlock(decoder, fromHex(block.hex)), HpackError::kNone);
      EXPECT_EQ(collected.fields, block.fields);
      EXPECT_EQ(testing::tableEntries(decoder), block.table);
      EXPECT_EQ(decoder.dynamicTable().size(), block.tableSize);
    }
  }
}

// Decodes blocks one after the other with one decoder, each written in the pieces the cut
// points give; returns the fields of all blocks, the final table and the first error.
struct Outcome {
  HpackError error = HpackError::kNone;
  std::vector<Field> fields;
  std::vector<Field> table;
  // Lets one comparison cover error, fields and table together, so a split that changes just one
  // of them is still caught.
  bool operator==(const Outcome&) const = default;
};

// The cuts apply to the block with index splitBlock; the others are written whole. Passing
// blocks.size() therefore splits nothing. Cuts must be in ascending order and no larger than the
// block, because cut - from is unsigned and subspan needs a range inside the block.
Outcome decodePieces(std::size_t capacity, const std::vector<Bytes>& blocks, std::size_t splitBlock,
                     const std::vector<std::size_t>& cuts) {
  HpackDecoder decoder(capacity);
  FieldCollector collected(decoder);
  Outcome out;
  for (std::size_t b = 0; b < blocks.size() && out.error == HpackError::kNone; ++b) {
    const std::span<const std::uint8_t> block(blocks[b]);
    std::size_t from = 0;
    for (std::size_t cut : b == splitBlock ? cuts : std::vector<std::size_t>{}) {
      // A cut at 0, or one equal to the cut before it, makes this an empty write, which must
      // change nothing.
      out.error = decoder.write(block.subspan(from, cut - from));
      if (out.error != HpackError::kNone) break;
      from = cut;
    }
    // Writes what follows the last cut: the whole block when there are no cuts, and nothing when
    // the last cut is at the block's end.
    if (out.error == HpackError::kNone) out.error = decoder.write(block.subspan(from));
    // Ends the block only if all its pieces were accepted, so that the error kept is the first
    // one.
    if (out.error == HpackError::kNone) out.error = decoder.endBlock();
  }
  out.fields = collected.fields;
  out.table = testing::tableEntries(decoder);
  return out;
}

// Compares against a decode without cuts. Splitting one block at a time also checks that a split
// leaves the table right for the blocks after it, as these are decoded in the same run.
TEST(HpackDecoderTest, InputSplitAtEveryByteDecodesAsAWhole) {
  for (const Example& example : rfcExamples()) {
    SCOPED_TRACE(example.name);
    std::vector<Bytes> blocks;
    for (const ExampleBlock& block : example.blocks) blocks.push_back(fromHex(block.hex));
    const Outcome whole = decodePieces(example.tableCapacity, blocks, blocks.size(), {});
    ASSERT_EQ(whole.error, HpackError::kNone);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      std::vector<std::size_t> everyByte;
      // Runs up to and including the block's size, so the cuts before the first byte and after the
      // last one are tried too.
      for (std::size_t cut = 0; cut <= blocks[b].size(); ++cut) {
        EXPECT_EQ(decodePieces(example.tableCapacity, blocks, b, {cut}), whole)
            << "block " << b << " cut at " << cut;
        // Ends up holding 0 to n for a block of n bytes, which makes n writes of one byte with an
        // empty write before and after them.
        everyByte.push_back(cut);
      }
      EXPECT_EQ(decodePieces(example.tableCapacity, blocks, b, everyByte), whole)
          << "block " << b << " byte by byte";
    }
  }
}

// Feeds all proper prefixes of a block made of the one-byte indexed field 0x82 and a longer
// literal. Prefixes of 0 and 1 bytes end on a boundary between representations; longer ones stop
// inside the literal.
TEST(HpackDecoderTest, HoldsBackAnUnfinishedRepresentationAndReportsItAtTheEnd) {
  Bytes block;
  testing::putIndexed(block, 2);
  testing::putLiteral(block, Literal::kIncremental, "custom-key", "custom-value", true);
  for (std::size_t length = 0; length < block.size(); ++length) {
    HpackDecoder decoder;
    FieldCollector collected(decoder);
    // An incomplete representation is no error while more input may come; that is decided by
    // endBlock.
    ASSERT_EQ(decoder.write(std::span(block).first(length)), HpackError::kNone) << length;
    EXPECT_EQ(decoder.hasHeldBackBytes(), length != 0 && length != 1) << length;
    const std::vector<Field> firstField = {{":method", "GET"}};
    // The indexed field is handed out as soon as its byte is written, without waiting for the
    // literal or the end of the block.
    EXPECT_EQ(collected.fields, length == 0 ? std::vector<Field>{} : firstField) << length;
    EXPECT_EQ(decoder.endBlock(), length <= 1 ? HpackError::kNone : HpackError::kTruncated);
    // Dropped: the next block starts afresh.
    EXPECT_FALSE(decoder.hasHeldBackBytes());
    // The literal asks to be indexed, but a part of it must not leave an entry behind.
    EXPECT_EQ(decoder.dynamicTable().count(), 0u);
    // kTruncated does not stick: the decoder takes another block after it, unlike after the index
    // error in StaysFailedAfterAnError.
    EXPECT_EQ(testing::decodeBlock(decoder, fromHex("82")), HpackError::kNone);
  }
}

// A block and the error it must end in; what names the case in a failure message. The test with
// emitting off reuses the type, and there the block is only the part that follows a leading 0x82.
struct BadCase {
  const char* what;
  Bytes block;
  HpackError error;
};

// Turns a run of encoder calls into an expression, so that a block can be written in place inside
// a table of cases.
Bytes build(const std::function<void(Bytes&)>& put) {
  Bytes out;
  put(out);
  return out;
}

// Builds a literal without indexing, named x, whose value is flagged as Huffman-coded. The bytes
// are taken as already coded, which allows codings no encoder would produce: the single byte 0x18
// gives 00 01 78 81 18.
Bytes huffmanLiteral(const Bytes& codedValue) {
  Bytes out = {0x00, 0x01, 'x'};
  testing::putInteger(out, 0x80, 7, codedValue.size());
  out.insert(out.end(), codedValue.begin(), codedValue.end());
  return out;
}

// Each error class on a fresh decoder with a 4096-byte table and strings of at most 100 bytes.
std::vector<BadCase> badCases() {
  using namespace testing;
  // Several cases pin down when an error is found. 7f1f is a name index of 63 + 31 = 94 with no
  // value after it, so the index is checked before the value arrives. 00 65 announces 101 bytes
  // and fails before any are given. The 101 zeros take 5 bits each, 64 bytes when coded, so they
  // pass the announced length and fail only once decoded. 0x18 is the 5-bit code of a followed by
  // 000, where the fill has to be ones.
  return {
      {"indexed field 0", fromHex("80"), HpackError::kIndexZero},
      {"indexed field past the static table", fromHex("be"), HpackError::kIndexOutOfRange},
      {"indexed field past the dynamic table", build([](Bytes& b) {
         putLiteral(b, Literal::kIncremental, "a", "b");
         putIndexed(b, 63);
       }),
       HpackError::kIndexOutOfRange},
      {"literal name index past the tables",
       build([](Bytes& b) { putLiteralIndexedName(b, Literal::kWithout, 62, "v"); }),
       HpackError::kIndexOutOfRange},
      {"name index error even with the rest missing", fromHex("7f1f"),
       HpackError::kIndexOutOfRange},
      {"index with ten continuation bytes", fromHex("ff 80808080808080808000"),
       HpackError::kIntegerOverflow},
      {"string length with ten continuation bytes", fromHex("00 7f 80808080808080808000"),
       HpackError::kIntegerOverflow},
      {"size update with ten continuation bytes", fromHex("3f 80808080808080808000"),
       HpackError::kIntegerOverflow},
      {"string announced over the maximum", fromHex("00 65") /* 101 bytes, none given */,
       HpackError::kStringTooLong},
      {"Huffman string over the maximum once decoded",
       huffmanLiteral(huffmanEncode(std::string(101, '0'))), HpackError::kStringTooLong},
      {"Huffman EOS", huffmanLiteral(fromHex("ffffffff")), HpackError::kHuffmanEos},
      {"Huffman fill of 8 bits", huffmanLiteral(fromHex("1fff")), HpackError::kHuffmanFillTooLong},
      {"Huffman fill not all ones", huffmanLiteral(fromHex("18")), HpackError::kHuffmanFillNotOnes},
      {"Huffman code cut short", huffmanLiteral(fromHex("fffe")), HpackError::kHuffmanInvalidCode},
      {"Huffman error in a name", fromHex("00 8118 01 78"), HpackError::kHuffmanFillNotOnes},
      {"size update above 4096", build([](Bytes& b) { putSizeUpdate(b, 4097); }),
       HpackError::kTableSizeTooLarge},
      {"size update after a field that entered the table", build([](Bytes& b) {
         putLiteral(b, Literal::kIncremental, "a", "b");
         putSizeUpdate(b, 100);
       }),
       HpackError::kTableSizeUpdateMisplaced},
      {"second size update while the table holds entries", build([](Bytes& b) {
         putLiteral(b, Literal::kIncremental, "a", "b");
         putSizeUpdate(b, 4096);
       }),
       HpackError::kTableSizeUpdateMisplaced},
      {"cut inside a string literal", fromHex("400a637573746f6d2d6b65790d6375"),
       HpackError::kTruncated},
      {"cut inside an integer", fromHex("82 ff"), HpackError::kTruncated},
      {"cut after a literal's first byte", fromHex("82 40"), HpackError::kTruncated},
  };
}

TEST(HpackDecoderTest, ReportsEveryErrorClass) {
  for (const BadCase& c : badCases()) {
    HpackDecoder decoder;
    // Makes 101 the smallest length that fails, which is the length the over-long cases use.
    decoder.setMaxStringLength(100);
    EXPECT_EQ(testing::decodeBlock(decoder, c.block), c.error) << c.what;
  }
}

// The second write is a valid indexed field, yet it returns the first error. Once a block fails
// the table can no longer be relied on to match the sender's, so tests that expect errors take a
// new decoder for each case.
TEST(HpackDecoderTest, StaysFailedAfterAnError) {
  HpackDecoder decoder;
  EXPECT_EQ(decoder.write(fromHex("80")), HpackError::kIndexZero);
  EXPECT_EQ(decoder.write(fromHex("82")), HpackError::kIndexZero);
}

TEST(HpackDecoderTest, SizeUpdatesAtTheStartOrWhileTheTableIsEmpty) {
  using namespace testing;
  HpackDecoder decoder;
  FieldCollector collected(decoder);
  // Anywhere while nothing is in the table: no index can change meaning.
  EXPECT_EQ(decodeBlock(decoder, build([](Bytes& b) {
                          // Index 2 is a static entry and adds nothing to the table, so the size
                          // updates after this field are still accepted.
                          putIndexed(b, 2);
                          putSizeUpdate(b, 0);
                          putSizeUpdate(b, 4096);
                          putLiteral(b, Literal::kIncremental, "k", "v");
                        })),
            HpackError::kNone);
  EXPECT_EQ(decoder.dynamicTable().count(), 1u);
  // At the start of the next block, with entries in the table: 0 empties it, then it regrows.
  EXPECT_EQ(decodeBlock(decoder, build([](Bytes& b) {
                          putSizeUpdate(b, 0);
                          // The entry for k and v2 counts 1 + 2 + 32 = 35 bytes and fits in 50.
                          // The later update to 10 is below 35 and evicts it.
                          putSizeUpdate(b, 50);
                          putLiteral(b, Literal::kIncremental, "k", "v2");
                        })),
            HpackError::kNone);
  EXPECT_THAT(tableEntries(decoder), ElementsAre(Field{"k", "v2"}));
  EXPECT_EQ(decoder.dynamicTable().capacity(), 50u);
  // A smaller update at the start evicts.
  EXPECT_EQ(decodeBlock(decoder, build([](Bytes& b) { putSizeUpdate(b, 10); })), HpackError::kNone);
  EXPECT_THAT(tableEntries(decoder), IsEmpty());
  // The collector is not cleared here, so this covers all three blocks and shows that size updates
  // produce no fields.
  EXPECT_EQ(collected.fields, (std::vector<Field>{{":method", "GET"}, {"k", "v"}, {"k", "v2"}}));
}

// Two settings changes between blocks give two updates at the start of the next block while the
// table holds entries (RFC 7541 section 4.2); a third is one too many.
TEST(HpackDecoderTest, TwoSizeUpdatesOpenABlockWhileTheTableHoldsEntries) {
  using namespace testing;
  // Leaves one 34-byte entry in the table, without which the number of size updates would not be
  // limited.
  const Bytes fill = build([](Bytes& b) { putLiteral(b, Literal::kIncremental, "k", "v"); });
  const Bytes twoUpdates = build([](Bytes& b) {
    putSizeUpdate(b, 2048);
    putSizeUpdate(b, 4096);
    // Resolves to k=v only if the entry outlived both updates; 2048 and 4096 both leave room for
    // its 34 bytes.
    putIndexed(b, 62);
  });
  HpackDecoder decoder;
  FieldCollector collected(decoder);
  ASSERT_EQ(decodeBlock(decoder, fill), HpackError::kNone);
  EXPECT_EQ(decodeBlock(decoder, twoUpdates), HpackError::kNone);
  EXPECT_EQ(decoder.dynamicTable().capacity(), 4096u);
  EXPECT_EQ(collected.fields, (std::vector<Field>{{"k", "v"}, {"k", "v"}}));
  // Split after the first update, the block still opens with two.
  HpackDecoder split;
  ASSERT_EQ(decodeBlock(split, fill), HpackError::kNone);
  EXPECT_EQ(split.write(std::span(twoUpdates).first(2)), HpackError::kNone);
  EXPECT_EQ(split.write(std::span(twoUpdates).subspan(2)), HpackError::kNone);
  EXPECT_EQ(split.endBlock(), HpackError::kNone);

  HpackDecoder three;
  ASSERT_EQ(decodeBlock(three, fill), HpackError::kNone);
  // The updates are counted even though they set the size the table already has.
  EXPECT_EQ(decodeBlock(three, build([](Bytes& b) {
                          putSizeUpdate(b, 4096);
                          putSizeUpdate(b, 4096);
                          putSizeUpdate(b, 4096);
                        })),
            HpackError::kTableSizeUpdateMisplaced);
}

// The entries count 1 + 100 + 32 = 133 and 1 + 1 + 32 = 34 bytes. Lowering the limit to 100 evicts
// the older one at once, without waiting for a size update in a block.
TEST(HpackDecoderTest, ALoweredLimitShrinksTheTableAndBoundsUpdates) {
  using namespace testing;
  HpackDecoder decoder;
  ASSERT_EQ(decodeBlock(decoder, build([](Bytes& b) {
                          putLiteral(b, Literal::kIncremental, "a", std::string(100, 'x'));
                          putLiteral(b, Literal::kIncremental, "b", "y");
                        })),
            HpackError::kNone);
  decoder.setMaxTableSizeLimit(100);
  EXPECT_THAT(tableEntries(decoder), ElementsAre(Field{"b", "y"}));
  // 101 is well below the original 4096, so the error shows that updates are measured against the
  // lowered limit.
  EXPECT_EQ(decodeBlock(decoder, build([](Bytes& b) { putSizeUpdate(b, 101); })),
            HpackError::kTableSizeTooLarge);
}

// While emitting is off: nothing more is handed out, but the table is still kept up to date and
// errors still count. The callback switches emitting off at the first field.
TEST(HpackDecoderTest, WithEmittingOffKeepsTheTableAndStillFails) {
  using namespace testing;
  // Puts the indexed field 0x82 in front of the given bytes, so that one field is handed out and
  // its callback turns emitting off before the rest is decoded. Callers pass a fresh decoder each
  // time, as the callback refers to the local fields; they can inspect its table afterwards.
  auto decodeAfterFirstField = [](const Bytes& rest, HpackDecoder& decoder) {
    std::vector<Field> fields;
    decoder.setMaxStringLength(100);
    decoder.setFieldCallback([&](const HeaderField& f) {
      fields.push_back({std::string(f.name), std::string(f.value), f.neverIndexed});
      decoder.setEmitEnabled(false);
    });
    Bytes block = fromHex("82");
    block.insert(block.end(), rest.begin(), rest.end());
    const HpackError error = decodeBlock(decoder, block);
    // Checked for failing blocks too: neither a good nor a bad remainder may hand out a second
    // field.
    EXPECT_EQ(fields, (std::vector<Field>{{":method", "GET"}}));
    return error;
  };

  {
    HpackDecoder decoder;
    EXPECT_EQ(decodeAfterFirstField(
                  build([](Bytes& b) {
                    putLiteral(b, Literal::kIncremental, "custom-key", "custom-value", true);
                    // Index 62 names the entry added just before, and 63 below refers to that same
                    // entry after it has moved down by one. Both would be out of range if the
                    // table were not kept up while emitting is off.
                    putLiteralIndexedName(b, Literal::kIncremental, 62, "second", true);
                    putIndexed(b, 63);
                  }),
                  decoder),
              HpackError::kNone);
    EXPECT_THAT(tableEntries(decoder),
                ElementsAre(Field{"custom-key", "second"}, Field{"custom-key", "custom-value"}));
  }
  {
    // Strings of fields that stay out of the table are not decoded, so bad ones pass.
    HpackDecoder decoder;
    // The same bad value follows both a literal without indexing and a never-indexed one. The
    // announced lengths must still be followed to find where the next representation starts.
    const Bytes badValue = fromHex("01 78 84ffffffff");  // name "x", value an encoded EOS
    Bytes rest = {0x00};                                 // without indexing
    rest.insert(rest.end(), badValue.begin(), badValue.end());
    rest.push_back(0x10);  // never indexed
    rest.insert(rest.end(), badValue.begin(), badValue.end());
    EXPECT_EQ(decodeAfterFirstField(rest, decoder), HpackError::kNone);
  }
  // These errors must surface even though no field is wanted. A string that enters the table has
  // to be decoded, so its Huffman errors count, while the announced length, indexes and size
  // updates are checked in any case. 3fe21f is 31 + 98 + 31 * 128 = 4097, one above the limit.
  const BadCase stillFailing[] = {
      {"bad Huffman in a field entering the table", fromHex("40 01 78 84ffffffff"),
       HpackError::kHuffmanEos},
      {"bad Huffman name entering the table", fromHex("40 8118 01 78"),
       HpackError::kHuffmanFillNotOnes},
      {"index past the tables", fromHex("c0"), HpackError::kIndexOutOfRange},
      {"index 0", fromHex("80"), HpackError::kIndexZero},
      {"integer overflow", fromHex("ff 80808080808080808000"), HpackError::kIntegerOverflow},
      {"over-long string out of the table", fromHex("00 65"), HpackError::kStringTooLong},
      {"over-long string once decoded, entering the table",
       [] {
         Bytes b = fromHex("40 01 78");
         // 101 letters of 5 bits take 64 bytes when coded, so the announced length passes the
         // limit of 100 and the decoded length does not.
         putString(b, std::string(101, 'a'), true);
         return b;
       }(),
       HpackError::kStringTooLong},
      {"size update above the limit", fromHex("3fe21f"), HpackError::kTableSizeTooLarge},
      {"misplaced size update", fromHex("40 01 78 01 79 20"),
       HpackError::kTableSizeUpdateMisplaced},
      {"truncated", fromHex("40 01 78 05 79"), HpackError::kTruncated},
  };
  for (const BadCase& c : stillFailing) {
    HpackDecoder decoder;
    EXPECT_EQ(decodeAfterFirstField(c.block, decoder), c.error) << c.what;
  }
}

// A block decoded without the connection's earlier history. For blocks that fail, events and
// unresolvedFields are left empty and are not compared.
struct MissingHistoryCase {
  const char* what;
  Bytes block;
  HpackError error;
  // What the callbacks got: "name=value" for a field, "?" and the size bound for an unresolved
  // one. Only for blocks that decode.
  std::vector<std::string> events;
  // Can exceed the number of "?" events, because fields go on being counted after they are no
  // longer handed out.
  std::size_t unresolvedFields;
};

// A fresh decoder told that the connection's earlier blocks are missing, with a 4096-byte table:
// up to 128 entries of 32 bytes may be there already.
std::vector<MissingHistoryCase> missingHistoryCases() {
  using namespace testing;
  const std::string big(4000, 'x');  // an entry of 4033 bytes
  // The number after "?" is an upper bound on the field's size. A wholly unseen entry can be no
  // larger than the table, 4096; for a literal with an unseen name the value's length is added, so
  // v gives 4097 and secret gives 4102.
  return {
      {"first unseen entry", fromHex("be"), HpackError::kNone, {"?4096"}, 1},
      {"last entry a full table may hold",
       build([](Bytes& b) { putIndexed(b, 61 + 128); }),
       HpackError::kNone,
       {"?4096"},
       1},
      {"beyond any table within the limit",
       build([](Bytes& b) { putIndexed(b, 61 + 129); }),
       HpackError::kIndexOutOfRange,
       {},
       0},
      {"index 0 still an error", fromHex("80"), HpackError::kIndexZero, {}, 0},
      {"static fields around an unresolved one",
       build([](Bytes& b) {
         putIndexed(b, 8);
         putIndexed(b, 62);
         putLiteralIndexedName(b, Literal::kWithout, 31, "application/json");
       }),
       HpackError::kNone,
       {":status=200", "?4096", "content-type=application/json"},
       1},
      {"entries of the block itself are known, older ones are not",
       build([](Bytes& b) {
         putLiteral(b, Literal::kIncremental, "a", "b");  // 34 bytes: 126 more may follow
         putIndexed(b, 62);
         putIndexed(b, 63);
         // 4096 - 34 leaves 4062 bytes, room for 126 unseen entries of 32 bytes. With the known
         // one that makes 127, so this is the last index that may exist, and 61 + 128 in the next
         // case is an error.
         putIndexed(b, 61 + 127);
       }),
       HpackError::kNone,
       {"a=b", "a=b", "?4096", "?4096"},
       2},
      {"its entries leave less room for unseen ones",
       build([](Bytes& b) {
         putLiteral(b, Literal::kIncremental, "a", "b");
         putIndexed(b, 61 + 128);
       }),
       HpackError::kIndexOutOfRange,
       {},
       0},
      {"unresolved name of a literal kept out of the table",
       build([](Bytes& b) {
         putLiteralIndexedName(b, Literal::kWithout, 62, "v");
         // The fields go on after an unresolved literal that stays out of the table; compare the
         // case below where such a literal enters it.
         putIndexed(b, 2);
       }),
       HpackError::kNone,
       {"?4097", ":method=GET"},
       1},
      {"unresolved name of a never-indexed literal",
       build([](Bytes& b) { putLiteralIndexedName(b, Literal::kNever, 70, "secret"); }),
       HpackError::kNone,
       {"?4102"},
       1},
      {"unresolved name entering the table stops the fields",
       build([](Bytes& b) {
         putIndexed(b, 2);
         putLiteralIndexedName(b, Literal::kIncremental, 62, "v");
         // Counts as a normal static field but is not handed out, hence no :status=200 among the
         // events. The three unresolved fields are the literal and the two dynamic indexes.
         putIndexed(b, 8);
         putIndexed(b, 62);  // no longer held: its entry is now unknown
         putIndexed(b, 61 + 128);
       }),
       HpackError::kNone,
       {":method=GET", "?4097"},
       3},
      {"after an entry of unknown size, no more than a full table",
       build([](Bytes& b) {
         putLiteralIndexedName(b, Literal::kIncremental, 62, "v");
         putIndexed(b, 61 + 129);
       }),
       HpackError::kIndexOutOfRange,
       {},
       0},
      {"entries of the block known after an entry of unknown size",
       build([&](Bytes& b) {
         putLiteralIndexedName(b, Literal::kIncremental, 62, "v");
         putLiteral(b, Literal::kIncremental, "a", big);
         // The entry of 4033 bytes leaves 4096 - 4033 = 63, enough for one entry of at least 32
         // bytes, so index 63 may exist and is unresolved instead of an error.
         putIndexed(b, 63);  // 63 bytes left: room for one unseen entry
       }),
       HpackError::kNone,
       {"?4097"},
       2},
      {"an entry that evicts one of the block's evicts all unseen ones",
       build([&](Bytes& b) {
         putLiteral(b, Literal::kIncremental, "a", big);
         putLiteral(b, Literal::kIncremental, "c", std::string(100, 'y'));
         putIndexed(b, 62);
         // The second entry brings the known bytes to 4033 + 133 = 4166, which evicts the first.
         // Unseen entries are older still and must have gone before it, so only index 62 is left,
         // however much room there now is.
         putIndexed(b, 63);
       }),
       HpackError::kIndexOutOfRange,
       {},
       0},
      {"a size update to 0 empties the table",
       build([](Bytes& b) {
         putSizeUpdate(b, 0);
         putIndexed(b, 62);
       }),
       HpackError::kIndexOutOfRange,
       {},
       0},
      {"a smaller size bounds the unseen entries",
       build([](Bytes& b) {
         putSizeUpdate(b, 100);
         putIndexed(b, 64);
         // A table of 100 bytes holds at most three entries of 32, at indexes 62 to 64, which
         // makes 65 the first impossible one.
         putIndexed(b, 65);
       }),
       HpackError::kIndexOutOfRange,
       {},
       0},
      {"unresolved within a smaller size",
       build([](Bytes& b) {
         putSizeUpdate(b, 100);
         putIndexed(b, 64);
       }),
       HpackError::kNone,
       {"?100"},
       1},
      {"size update after a field while unseen entries may be there",
       build([](Bytes& b) {
         putIndexed(b, 2);
         // The same order passes on a table known to be empty. Here unseen entries may exist whose
         // indexes the update could change, so it is refused.
         putSizeUpdate(b, 4096);
       }),
       HpackError::kTableSizeUpdateMisplaced,
       {},
       0},
      {"bad Huffman value under an unresolved name",
       [] {
         Bytes b;
         // A literal without indexing whose name index 62 is unseen. Its value is still decoded
         // and its errors reported, unlike that of a literal kept out of the table while emitting
         // is off.
         putInteger(b, 0x00, 4, 62);
         const Bytes eos = fromHex("84ffffffff");
         b.insert(b.end(), eos.begin(), eos.end());
         return b;
       }(),
       HpackError::kHuffmanEos,
       {},
       0},
      {"cut after an unresolved field", fromHex("be 0f"), HpackError::kTruncated, {}, 0},
  };
}

TEST(HpackDecoderTest, MissingHistoryLeavesUnseenEntriesUnresolved) {
  for (const MissingHistoryCase& c : missingHistoryCases()) {
    // Whole and byte by byte, which must agree.
    for (const bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byteByByte ? ", byte by byte" : ""));
      HpackDecoder decoder(kHpackDefaultTableSize, HpackHistory::kMissing);
      std::vector<std::string> events;
      // Both callbacks append to the same list, so the comparison also checks the order in which
      // resolved and unresolved fields arrive.
      decoder.setFieldCallback([&](const HeaderField& f) {
        events.push_back(std::string(f.name) + "=" + std::string(f.value));
      });
      decoder.setUnresolvedCallback(
          [&](std::size_t sizeBound) { events.push_back("?" + std::to_string(sizeBound)); });
      HpackError error = HpackError::kNone;
      if (byteByByte) {
        for (std::size_t i = 0; i < c.block.size() && error == HpackError::kNone; ++i) {
          error = decoder.write(std::span(c.block).subspan(i, 1));
        }
        // Called even if a write failed, but its result counts only when all writes succeeded, so
        // the first error is the one compared.
        const HpackError end = decoder.endBlock();
        if (error == HpackError::kNone) error = end;
      } else {
        error = testing::decodeBlock(decoder, c.block);
      }
      EXPECT_EQ(error, c.error);
      if (c.error != HpackError::kNone) continue;
      EXPECT_EQ(events, c.events);
      // The count must still be readable after the block has ended.
      EXPECT_EQ(decoder.unresolvedFields(), c.unresolvedFields);
    }
  }
}

// A decoder kept for a connection: what its blocks add is known to later ones, and the unseen
// entries shrink as they are pushed out. The count is per block.
TEST(HpackDecoderTest, MissingHistoryNarrowsAsBlocksGoOn) {
  using namespace testing;
  HpackDecoder decoder(kHpackDefaultTableSize, HpackHistory::kMissing);
  FieldCollector collected(decoder);
  EXPECT_EQ(decodeBlock(decoder, build([](Bytes& b) {
                          putIndexed(b, 62);
                          putLiteral(b, Literal::kIncremental, "a", std::string(2000, 'x'));
                        })),
            HpackError::kNone);
  EXPECT_EQ(decoder.unresolvedFields(), 1u);
  // The entry for a counts 1 + 2000 + 32 = 2033 bytes; unseen entries can occupy no more than the
  // remaining 2063.
  EXPECT_EQ(decoder.unheldBytesBound(), 4096u - 2033u);
  EXPECT_EQ(decodeBlock(decoder, build([](Bytes& b) {
                          // Index 62 was unresolved in the first block and now is the entry that
                          // block added. Adding b moves it to 63, where it is read once more.
                          putIndexed(b, 62);
                          putLiteral(b, Literal::kIncremental, "b", std::string(2000, 'y'));
                          putIndexed(b, 63);
                        })),
            HpackError::kNone);
  EXPECT_EQ(decoder.unresolvedFields(), 0u);
  // Leaves 30 bytes, less than the 32 that even an empty entry counts, so index 64 below is an
  // error and no longer an unresolved field.
  EXPECT_EQ(decoder.unheldBytesBound(), 4096u - 4066u);
  // Both entries of 2033 bytes leave no room for an unseen one.
  EXPECT_EQ(decodeBlock(decoder, build([](Bytes& b) { putIndexed(b, 64); })),
            HpackError::kIndexOutOfRange);
  std::vector<std::string> names;
  for (const Field& f : collected.fields) names.push_back(f.name);
  // The unresolved field of the first block gives no name: a comes from its literal, then a, b and
  // a from the second block.
  EXPECT_THAT(names, ElementsAre("a", "a", "b", "a"));
}

}  // namespace
}  // namespace nimbrel::decode
