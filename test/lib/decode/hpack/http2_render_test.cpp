// httpHeaderDataHandle: status, screening of the decoded fields and the rendered log line.
#include "lib/decode/hpack/http2_render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test/lib/decode/hpack/hpack_test_util.h"
#include "test/support/captured_log.h"

namespace nimbrel::decode {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using testing::fromHex;
using ::testing::IsEmpty;
using testing::Literal;
using testing::putIndexed;
using testing::putLiteral;
using testing::putLiteralIndexedName;

// Runs put on an empty buffer and returns the result, so that a case table can build each block in
// place.
Bytes block(const std::function<void(Bytes&)>& put) {
  Bytes out;
  put(out);
  return out;
}

// The payload is passed as a view of the caller's bytes, with its length, so zero bytes inside it
// count as content.
int handle(const Bytes& headerBlock, std::string_view payload = {}) {
  return httpHeaderDataHandle(
      headerBlock, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
}

// Static table: 8 is ":status: 200", 31 "content-type", 4 ":path: /".
void putStatusAndContentType(Bytes& b) {
  putIndexed(b, 8);
  // Index 31 does not fit in the four prefix bits, so the field starts with 0x0F 0x10. The kind
  // leaves the dynamic table unchanged, which keeps index 62 free for the cases that use it.
  putLiteralIndexedName(b, Literal::kWithout, 31, "application/json", true);
}

struct RenderCase {
  const char* what;
  Bytes headerBlock;
  std::string payload;
  std::string message;  // the one debug line, without its final line feed
};

// Pins the format of the line: each accepted field ends in a comma, and a payload changes the
// start from "headers: " to "encode: " and adds the content with a line feed. Rejected fields do
// not fail the call, so every case expects status 0.
TEST(HttpHeaderDataHandleTest, ScreensAndRendersTheFields) {
  const std::string statusAndType = R"(":status":"200","content-type":"application/json",)";
  const RenderCase cases[] = {
      {"empty block, no payload", {}, "", "headers: "},
      {"empty block with a payload", {}, "{\"a\":1}", "encode:  \"content\":{\"a\":1}\n"},
      {":status and content-type", block(putStatusAndContentType), "", "headers: " + statusAndType},
      {"with a payload", block(putStatusAndContentType), "body",
       "encode: " + statusAndType + " \"content\":body\n"},
      {"line feeds, control bytes and backslashes of a payload escaped",
       {},
       std::string("{\"a\":\"x\\y\"}\n\r\t\0\x7f\n[zelm:nimbrel] forged", 38),
       "encode:  \"content\":{\"a\":\"x\\\\y\"}\\n\\r\\t\\x00\\x7f\\n[zelm:nimbrel] forged\n"},
      {"upper-case name rejected with all after it", block([](Bytes& b) {
         putStatusAndContentType(b);
         // The upper-case name is the one at fault; x-after is well formed and is missing from the
         // line only because it comes later.
         putLiteral(b, Literal::kWithout, "Content-Length", "3");
         putLiteral(b, Literal::kWithout, "x-after", "1");
       }),
       "", "headers: " + statusAndType},
      {"pseudo-header after a regular field rejected", block([](Bytes& b) {
         putStatusAndContentType(b);
         // Index 4 is a valid field on its own, and is refused here because content-type came
         // before it.
         putIndexed(b, 4);
       }),
       "", "headers: " + statusAndType},
      {"pseudo-header with upper case accepted",
       block([](Bytes& b) { putLiteral(b, Literal::kWithout, ":Path", "/x"); }), "",
       R"(headers: ":Path":"/x",)"},
      {"line feed in a value rejected", block([](Bytes& b) {
         putIndexed(b, 8);
         putLiteral(b, Literal::kIncremental, "x-a", "one\ntwo");
         putLiteral(b, Literal::kWithout, "x-b", "2");
       }),
       "", R"(headers: ":status":"200",)"},
      {"other control bytes rejected", block([](Bytes& b) {
         putLiteral(b, Literal::kWithout, "x-a", "1");
         // The length is given because a string built from the literal alone would end at the zero
         // byte.
         putLiteral(b, Literal::kWithout, "x-b", std::string("a\0b", 3));
         putLiteral(b, Literal::kWithout, "x-c", "a\x7f");
       }),
       "", R"(headers: "x-a":"1",)"},
      {"tab and bytes 0x80-0xFF in values accepted",
       block([](Bytes& b) { putLiteral(b, Literal::kWithout, "x-a", "a\tb\x80\xff", true); }), "",
       "headers: \"x-a\":\"a\tb\x80\xff\","},
      {"never indexed rendered like the others",
       block([](Bytes& b) { putLiteral(b, Literal::kNever, "authorization", "secret"); }), "",
       R"(headers: "authorization":"secret",)"},
      {"double quotes copied unchanged", block([](Bytes& b) {
         // A name that starts with a colon is not held to the token characters, so the quote in it
         // gets through and appears unescaped in the line.
         putLiteral(b, Literal::kWithout, ":a\"b", "c\"d");
         putLiteral(b, Literal::kWithout, "x", "say \"hi\"");
       }),
       "", R"(headers: ":a"b":"c"d","x":"say "hi"",)"},
      {"all token symbols in a name accepted",
       block([](Bytes& b) { putLiteral(b, Literal::kWithout, "!#$%&'*+-.^_`|~09az", "v"); }), "",
       R"(headers: "!#$%&'*+-.^_`|~09az":"v",)"},
      {"name with a character that is no token rejected", block([](Bytes& b) {
         putLiteral(b, Literal::kWithout, "x-a", "1");
         // A colon is accepted only at the start of a name, where it marks a pseudo-header.
         putLiteral(b, Literal::kWithout, "x:b", "2");
       }),
       "", R"(headers: "x-a":"1",)"},
      {"name with a UTF-8 letter rejected",
       block([](Bytes& b) { putLiteral(b, Literal::kWithout, "caf\xc3\xa9", "1"); }), "",
       "headers: "},
      {"name with invalid UTF-8 rejected",
       block([](Bytes& b) { putLiteral(b, Literal::kWithout, "a\x80", "1"); }), "", "headers: "},
      {"empty name rejected", block([](Bytes& b) { putLiteral(b, Literal::kWithout, "", "1"); }),
       "", "headers: "},
      {"fields after a rejected one are decoded but dropped, bad strings included",
       block([](Bytes& b) {
         // Once X-B is rejected, the bad string after it no longer fails the block. The byte 0x00
         // starts a literal that stays out of the table, 01 78 is the name "x", and 84 announces
         // four Huffman bytes whose 32 one bits begin with the 30-bit EOS code. The same string in
         // a field that enters the table does fail the block, as the test below shows.
         putLiteral(b, Literal::kWithout, "x-a", "1");
         putLiteral(b, Literal::kWithout, "X-B", "2");
         const Bytes eos = fromHex("0178 84ffffffff");  // value an encoded EOS
         b.push_back(0x00);
         b.insert(b.end(), eos.begin(), eos.end());
       }),
       "", R"(headers: "x-a":"1",)"},
  };
  for (const RenderCase& c : cases) {
    // A new capture for each case keeps earlier lines out, and ElementsAre with one element also
    // fails on a second line.
    nimbrel::testing::CapturedLog log;
    EXPECT_EQ(handle(c.headerBlock, c.payload), 0) << c.what;
    EXPECT_THAT(log.Messages(), ElementsAre("debug|" + c.message)) << c.what;
  }
}

TEST(HttpHeaderDataHandleTest, ABlockThatDoesNotDecodeLogsNothing) {
  // The hex cases read as follows: be is index 62, the first dynamic entry, and 0f2f is a literal
  // whose name index is 15 + 47 = 62. 3fe11f sets the table size to 4096 and 3fe21f to 4097. The
  // length 7f e1ffff07 is 16777312, which is 96 bytes over 16 MiB, so the announcement alone must
  // fail the block, with no such string present.
  const std::pair<const char*, Bytes> cases[] = {
      {"cut inside a string literal",
       [] {
         Bytes b = block(putStatusAndContentType);
         // The value's length prefix still promises the three bytes removed here.
         b.resize(b.size() - 3);
         return b;
       }()},
      {"index beyond any 4096-byte table after accepted fields", block([](Bytes& b) {
         putStatusAndContentType(b);
         // An entry costs at least 32 bytes, so 4096 bytes hold at most 128 entries after the 61
         // static ones. Index 189 could therefore exist in an earlier block's table, while 190
         // cannot.
         putIndexed(b, 61 + 129);
       })},
      {"index 0 after an unresolved field", fromHex("be 80")},
      {"bad Huffman value under an unresolved name", fromHex("0f2f 84ffffffff")},
      {"cut after an unresolved field", fromHex("be 0f")},
      {"size update after a field, unseen entries possible", fromHex("82 3fe11f")},
      {"bad Huffman in a field entering the table after a rejected field",
       [] {
         Bytes b = block([](Bytes& b) { putLiteral(b, Literal::kWithout, "X", "1"); });
         // The byte 0x40 makes this a field that enters the table, so its value has to decode even
         // though the field before it was rejected and nothing more would be rendered.
         const Bytes bad = fromHex("40 0178 84ffffffff");
         b.insert(b.end(), bad.begin(), bad.end());
         return b;
       }()},
      {"size update above 4096", fromHex("3fe21f")},
      {"string longer than 16 MiB announced", fromHex("00 01 78 7f e1ffff07")},
  };
  for (const auto& [what, headerBlock] : cases) {
    nimbrel::testing::CapturedLog log;
    // A payload is passed too, to show that a failed block suppresses the content along with the
    // fields.
    EXPECT_EQ(handle(headerBlock, "payload"), -1) << what;
    EXPECT_THAT(log.Messages(), IsEmpty()) << what;
  }
}

// The first call adds x-a to its table as index 62. If the table outlived the call, the second
// would render that field; instead it counts it as unresolved.
TEST(HttpHeaderDataHandleTest, EveryCallStartsWithAnEmptyTable) {
  nimbrel::testing::CapturedLog log;
  const Bytes first = block([](Bytes& b) { putLiteral(b, Literal::kIncremental, "x-a", "1"); });
  EXPECT_EQ(handle(first), 0);
  EXPECT_EQ(handle(block([](Bytes& b) { putIndexed(b, 62); })), 0);
  EXPECT_THAT(log.Messages(),
              ElementsAre(R"(debug|headers: "x-a":"1",)", R"(debug|headers:  "unresolved":1)"));
}

// Fields that refer to table entries only earlier blocks of the connection added: left out of
// the line, which says how many there were, and no reason to fail the block.
TEST(HttpHeaderDataHandleTest, FieldsOfEarlierBlocksAreCountedNotRendered) {
  const std::string statusAndType = R"(":status":"200","content-type":"application/json",)";
  const RenderCase cases[] = {
      {"only an unresolved field", fromHex("be"), "", R"(headers:  "unresolved":1)"},
      {"the others rendered in their order", block([](Bytes& b) {
         putIndexed(b, 8);
         putIndexed(b, 62);
         putLiteralIndexedName(b, Literal::kWithout, 31, "application/json", true);
         // Only the name of this field is unresolved; its literal value "x" is not enough to
         // render it.
         putLiteralIndexedName(b, Literal::kWithout, 70, "x");
       }),
       "", "headers: " + statusAndType + R"( "unresolved":2)"},
      {"with a payload, the count before the content", block([](Bytes& b) {
         putStatusAndContentType(b);
         // Index 189 is the last one that a 4096-byte table could hold, so it counts as unresolved
         // and does not fail the block.
         putIndexed(b, 61 + 128);
       }),
       "body", "encode: " + statusAndType + " \"unresolved\":1 \"content\":body\n"},
      {"entries the block added itself rendered", block([](Bytes& b) {
         // The block's own entry takes index 62 and is rendered again from there. Index 63 lies
         // behind it and could only come from an earlier block.
         putLiteral(b, Literal::kIncremental, "x-a", "1");
         putIndexed(b, 62);
         putIndexed(b, 63);
       }),
       "", R"(headers: "x-a":"1","x-a":"1", "unresolved":1)"},
      {"a pseudo-header field after an unresolved one rendered", block([](Bytes& b) {
         putIndexed(b, 62);
         // The unresolved field does not count as a regular one, otherwise the pseudo-header after
         // it would be rejected.
         putIndexed(b, 4);
       }),
       "", R"(headers: ":path":"/", "unresolved":1)"},
      {"nothing after an entry of unknown size", block([](Bytes& b) {
         putIndexed(b, 8);
         // This field enters the table under a name that cannot be resolved, so its size is
         // unknown. From here on even the content-type field, whose name is in the static table,
         // is left out of the line.
         putLiteralIndexedName(b, Literal::kIncremental, 62, "v");
         putLiteralIndexedName(b, Literal::kWithout, 31, "application/json");
         putIndexed(b, 62);
       }),
       "", R"(headers: ":status":"200", "unresolved":2)"},
      {"counted after a rejected field too", block([](Bytes& b) {
         putLiteral(b, Literal::kWithout, "x-a", "1");
         putLiteral(b, Literal::kWithout, "X-B", "2");
         // Rejection stops the rendering but not the count, so the line still reports this field.
         putIndexed(b, 62);
       }),
       "", R"(headers: "x-a":"1", "unresolved":1)"},
  };
  for (const RenderCase& c : cases) {
    nimbrel::testing::CapturedLog log;
    EXPECT_EQ(handle(c.headerBlock, c.payload), 0) << c.what;
    EXPECT_THAT(log.Messages(), ElementsAre("debug|" + c.message)) << c.what;
  }
}

// A decoder kept for the connection resolves what a fresh one cannot.
TEST(HttpHeaderDataHandleTest, RendersWithTheConnectionsDecoder) {
  nimbrel::testing::CapturedLog log;
  // One decoder serves all three blocks, so the entry added by the first stays at index 62 for the
  // other two.
  HpackDecoder connection;
  const Bytes first = block([](Bytes& b) { putLiteral(b, Literal::kIncremental, "x-a", "1"); });
  const Bytes second = block([](Bytes& b) {
    putIndexed(b, 62);
    putLiteral(b, Literal::kWithout, "X-B", "2");
  });
  EXPECT_EQ(renderHeaderBlock(connection, first, {}), 0);
  EXPECT_EQ(renderHeaderBlock(connection, second, {}), 0);
  // The rejected field of the second block does not keep the third from being rendered.
  EXPECT_EQ(renderHeaderBlock(connection, fromHex("be"), {}), 0);
  EXPECT_THAT(log.Messages(),
              ElementsAre(R"(debug|headers: "x-a":"1",)", R"(debug|headers: "x-a":"1",)",
                          R"(debug|headers: "x-a":"1",)"));
}

TEST(HttpHeaderDataHandleTest, StatusDoesNotDependOnTheLogLevel) {
  // At this level the debug line is suppressed, yet a good block must still return 0 and index 0
  // must still return -1.
  nimbrel::testing::CapturedLog log(log::kInfo);
  EXPECT_EQ(handle(block(putStatusAndContentType), "body"), 0);
  EXPECT_EQ(handle(fromHex("80")), -1);
  EXPECT_THAT(log.Messages(), IsEmpty());
}

// The header list takes 16 MiB of fields, each costing name + value + 32 bytes.
TEST(HttpHeaderDataHandleTest, FieldsBeyondTheBudgetAreDropped) {
  constexpr std::size_t kBudget = 16 * 1024 * 1024;
  // With name "a" the first length costs 1 + (kBudget - 33) + 32, exactly the budget, so the field
  // is kept and "b" is dropped. One byte more and "a" no longer fits; "b" would fit by itself but
  // is dropped as well, since it comes after.
  for (const std::size_t valueLength : {kBudget - 33, kBudget - 32}) {
    SCOPED_TRACE(valueLength);
    const std::string value(valueLength, 'v');
    const Bytes headerBlock = block([&](Bytes& b) {
      putLiteral(b, Literal::kWithout, "a", value);
      putLiteral(b, Literal::kWithout, "b", "");
    });
    nimbrel::testing::CapturedLog log;
    EXPECT_EQ(handle(headerBlock), 0);
    const std::string expected =
        valueLength == kBudget - 33 ? "debug|headers: \"a\":\"" + value + "\"," : "debug|headers: ";
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Comparing inside EXPECT_TRUE and printing 40 characters keeps a failure from dumping a 16
    // MiB string.
    EXPECT_TRUE(messages[0] == expected) << messages[0].substr(0, 40);
  }
}

// An unresolved field is taken at its largest possible size: the whole 4096-byte table.
TEST(HttpHeaderDataHandleTest, UnresolvedFieldsCountAgainstTheBudgetAtTheirBound) {
  constexpr std::size_t kBudget = 16 * 1024 * 1024;
  // The unresolved field takes 4096 bytes first. The shorter value then costs 1 + 32 + its length
  // and fills the budget exactly, while the longer one passes it by one byte and is dropped. The
  // count is 1 both times.
  for (const std::size_t valueLength : {kBudget - 33 - 4096, kBudget - 32 - 4096}) {
    SCOPED_TRACE(valueLength);
    const std::string value(valueLength, 'v');
    const Bytes headerBlock = block([&](Bytes& b) {
      putIndexed(b, 62);
      putLiteral(b, Literal::kWithout, "a", value);
    });
    nimbrel::testing::CapturedLog log;
    EXPECT_EQ(handle(headerBlock), 0);
    const std::string fields = valueLength == kBudget - 33 - 4096 ? "\"a\":\"" + value + "\"," : "";
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0] == "debug|headers: " + fields + " \"unresolved\":1")
        << messages[0].substr(0, 40);
  }
}

}  // namespace
}  // namespace nimbrel::decode
