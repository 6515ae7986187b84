// The HPACK primitives on their own: the RFC tables, integers, Huffman strings, the dynamic table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "lib/decode/hpack/hpack_dynamic_table.h"
#include "lib/decode/hpack/hpack_huffman.h"
#include "lib/decode/hpack/hpack_huffman_codes.h"
#include "lib/decode/hpack/hpack_integer.h"
#include "lib/decode/hpack/hpack_static_table.h"
#include "test/lib/decode/hpack/hpack_test_util.h"
#include "test/support/test_env.h"

namespace nimbrel::decode {
namespace {

using testing::Bytes;
using testing::fromHex;

// The rows of a tab-separated RFC listing, without its comment line.
std::vector<std::vector<std::string>> readListing(const std::string& name) {
  std::ifstream in(nimbrel::testing::SourceDir() + "/test/data/rfc7541/" + name);
  // A missing file is only recorded as a failure here, because a function that returns a value
  // cannot use ASSERT. The loop then reads nothing, and the empty result stops the caller at its
  // row count check.
  EXPECT_TRUE(in) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    // The empty check comes first so that line[0] here and line.back() below have a character to
    // read.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    std::string cell;
    while (std::getline(cellsIn, cell, '\t')) cells.push_back(cell);
    // getline gives no cell after a trailing tab, so an entry with an empty value would come out
    // one cell short. The row for index 1, ":authority" with no value, splits into two cells, and
    // this adds the empty third.
    if (line.back() == '\t') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

TEST(HpackTablesTest, HuffmanCodesMatchTheRfcListing) {
  const auto rows = readListing("huffman.tsv");
  ASSERT_EQ(rows.size(), kHpackHuffmanCodes.size());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const int symbol = std::stoi(row[0]);
    // The symbols are the 256 byte values and EOS as 256. The check must stop the test before the
    // number is used as an index.
    ASSERT_LT(symbol, 257);
    EXPECT_EQ(kHpackHuffmanCodes[symbol].code, std::stoul(row[1], nullptr, 16)) << symbol;
    EXPECT_EQ(kHpackHuffmanCodes[symbol].bits, std::stoi(row[2])) << symbol;
  }
}

TEST(HpackTablesTest, StaticTableMatchesTheRfcListing) {
  const auto rows = readListing("static-table.tsv");
  ASSERT_EQ(rows.size(), kHpackStaticTable.size());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::size_t index = std::stoul(row[0]);
    // Must come before the subtraction below: HPACK counts from 1 and the array from 0, so an
    // index of 0 would wrap to a huge offset.
    ASSERT_GE(index, 1u);
    ASSERT_LE(index, kHpackStaticTableSize);
    EXPECT_EQ(kHpackStaticTable[index - 1].name, row[1]) << index;
    EXPECT_EQ(kHpackStaticTable[index - 1].value, row[2]) << index;
  }
}

struct IntegerCase {
  const char* what;
  int prefixBits;
  const char* hex;
  IntegerStatus status;
  std::uint64_t value;   // when kDone
  std::size_t consumed;  // when kDone
};

TEST(HpackIntegerTest, DecodesPrefixAndContinuationBytes) {
  // A prefix of all ones means that groups of 7 bits follow, lowest first, each added to the
  // prefix value. For 1f 9a 0a: 31 + 26 + 10 * 128 = 1337. Nine groups give 63 bits, which still
  // fit in 64 with the prefix added; needing a tenth is an overflow even if its bits are zero.
  const IntegerCase cases[] = {
      {"RFC C.1.1: 10 in a 5-bit prefix", 5, "0a", IntegerStatus::kDone, 10, 1},
      {"RFC C.1.2: 1337 in a 5-bit prefix", 5, "1f9a0a", IntegerStatus::kDone, 1337, 3},
      {"RFC C.1.3: 42 in an 8-bit prefix", 8, "2a", IntegerStatus::kDone, 42, 1},
      {"flag bits above the prefix are ignored", 5, "ea", IntegerStatus::kDone, 10, 1},
      {"prefix all ones then zero", 7, "7f00", IntegerStatus::kDone, 127, 2},
      {"bytes after the integer stay", 7, "0102", IntegerStatus::kDone, 1, 1},
      {"nine continuation bytes are allowed", 8, "ff ffffffffffffffff 7f", IntegerStatus::kDone,
       255 + ((std::uint64_t{1} << 63) - 1), 10},
      {"padded with zero groups up to nine bytes", 5, "1f 8180808080808080 00",
       IntegerStatus::kDone, 32, 10},
      {"a tenth continuation byte is needed", 5, "1f 808080808080808080 00",
       IntegerStatus::kOverflow, 0, 0},
      {"overflow is seen before the tenth byte arrives", 5, "1f 808080808080808080",
       IntegerStatus::kOverflow, 0, 0},
      {"prefix all ones, nothing after", 5, "1f", IntegerStatus::kNeedMore, 0, 0},
      {"ends inside the continuation", 5, "1f9a", IntegerStatus::kNeedMore, 0, 0},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = fromHex(c.hex);
    const std::uint8_t* p = bytes.data();
    std::uint64_t value = 0;
    // The call moves p past the integer, so the distance from the start is the number of bytes
    // consumed.
    EXPECT_EQ(readHpackInteger(p, bytes.data() + bytes.size(), c.prefixBits, value), c.status);
    if (c.status == IntegerStatus::kDone) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(static_cast<std::size_t>(p - bytes.data()), c.consumed);
    } else {
      // Without a complete integer p has to stay on the first byte, so that a caller can start the
      // same integer again once more bytes are there.
      EXPECT_EQ(p, bytes.data());
    }
  }
}

// Decodes with room for exactly the bound of the coded length.
std::pair<HpackError, std::string> huffman(const Bytes& coded, std::size_t capacity = SIZE_MAX) {
  // The default capacity is cut down to this buffer's size by the min below; only a smaller one
  // tests the limit.
  std::string out(huffmanDecodedBound(coded.size()), '\0');
  std::size_t length = 0;
  const HpackError error = huffmanDecode(coded, out.data(), std::min(capacity, out.size()), length);
  // After an error the text is emptied, so what was written before the failure does not reach the
  // comparison.
  out.resize(error == HpackError::kNone ? length : 0);
  return {error, out};
}

TEST(HpackHuffmanTest, DecodesTheRfcExamples) {
  // "302" shows codes that fill their bytes exactly: 011001, 00000 and 00010 make 16 bits, 64 02,
  // with no fill. The last row checks that no input is a valid empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"f1e3c2e5f23a6ba0ab90f4ff", "www.example.com"},
      {"a8eb10649cbf", "no-cache"},
      {"25a849e95ba97d7f", "custom-key"},
      {"25a849e95bb8e8b4bf", "custom-value"},
      {"6402", "302"},
      {"aec3771a4b", "private"},
      {"d07abe941054d444a8200595040b8166e082a62d1bff", "Mon, 21 Oct 2013 20:13:21 GMT"},
      {"9d29ad171863c78f0b97c8e9ae82ae43d3", "https://www.example.com"},
      {"9bd9ab", "gzip"},
      {"94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
       "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"},
      {"", ""},
  };
  for (const auto& [hex, text] : cases) {
    EXPECT_EQ(huffman(fromHex(hex)), std::make_pair(HpackError::kNone, std::string(text))) << hex;
  }
}

TEST(HpackHuffmanTest, EverySymbolAndRandomStringsRoundTrip) {
  // Stops before 256: EOS has a code but is not a byte, and a string that contains it is refused.
  for (int symbol = 0; symbol < 256; ++symbol) {
    // Alone and three times, so that the fill after the last code differs.
    for (const std::string& text :
         {std::string(1, static_cast<char>(symbol)), std::string(3, static_cast<char>(symbol))}) {
      // For 'a', with a 5-bit code, one copy leaves 3 fill bits and three copies leave 1.
      EXPECT_EQ(huffman(testing::huffmanEncode(text)), std::make_pair(HpackError::kNone, text))
          << symbol;
    }
  }
  // The fixed seed gives the same strings in every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 120, '\0');
    // Mostly printable text, sometimes any byte, so both the short and the long codes occur.
    for (char& c : text)
      c = static_cast<char>(round % 3 == 0 ? random() % 256 : 32 + random() % 95);
    EXPECT_EQ(huffman(testing::huffmanEncode(text)), std::make_pair(HpackError::kNone, text));
  }
}

TEST(HpackHuffmanTest, RefusesBadStrings) {
  Bytes cutCode = testing::huffmanEncode("\\");  // a 19-bit code and 5 fill bits
  // Takes away the last 3 bits of the code with the 5 fill bits. The 16 bits left are 15 ones and
  // a zero, so they cannot pass for overlong fill.
  cutCode.pop_back();
  // Fill must be at most 7 bits, all ones, and the 30 ones of EOS may not appear in full. So 1f is
  // 00011 and 111, which is good, while 1e ends in 110. In 1fff, 11 ones follow the 'a': too many
  // for fill, too few for EOS.
  const struct {
    const char* what;
    Bytes coded;
    HpackError error;
  } cases[] = {
      // 'a' is 00011.
      {"'a' and 3 fill bits", fromHex("1f"), HpackError::kNone},
      {"fill bits 000", fromHex("18"), HpackError::kHuffmanFillNotOnes},
      {"fill bits 110", fromHex("1e"), HpackError::kHuffmanFillNotOnes},
      {"11 fill bits", fromHex("1fff"), HpackError::kHuffmanFillTooLong},
      {"19 fill bits", fromHex("1fffff"), HpackError::kHuffmanFillTooLong},
      {"8 fill bits alone", fromHex("ff"), HpackError::kHuffmanFillTooLong},
      {"EOS alone (30 ones and 2 fill bits)", fromHex("ffffffff"), HpackError::kHuffmanEos},
      {"EOS after a symbol", fromHex("1fffffffff"), HpackError::kHuffmanEos},
      {"a code cut after 16 of its 19 bits", cutCode, HpackError::kHuffmanInvalidCode},
  };
  for (const auto& c : cases) EXPECT_EQ(huffman(c.coded).first, c.error) << c.what;
}

TEST(HpackHuffmanTest, RefusesAStringLongerThanTheRoomGiven) {
  const Bytes coded = testing::huffmanEncode("abcd");
  // An exact fit is accepted; with one byte less the fourth symbol has no room.
  EXPECT_EQ(huffman(coded, 4), std::make_pair(HpackError::kNone, std::string("abcd")));
  EXPECT_EQ(huffman(coded, 3).first, HpackError::kStringTooLong);
  EXPECT_EQ(huffman(coded, 0).first, HpackError::kStringTooLong);
}

TEST(HpackDynamicTableTest, EvictsOldestAndRefusesAnOversizedEntry) {
  // An entry counts as its name and value lengths plus 32, so "aaaa" with "1111" takes 40. Adding
  // the 35 of "cc" to 80 would give 115, over the capacity of 100; dropping the oldest leaves 75.
  HpackDynamicTable table(100);
  table.add("aaaa", "1111");  // 40
  table.add("bbbb", "2222");  // 40
  EXPECT_EQ(table.size(), 80u);
  table.add("cc", "3");  // 35: evicts aaaa
  ASSERT_EQ(table.count(), 2u);
  // Index 1 is the newest entry, and older ones have higher indexes.
  EXPECT_EQ(table.entry(1).name, "cc");
  EXPECT_EQ(table.entry(2).name, "bbbb");
  EXPECT_EQ(table.size(), 75u);

  // An entry larger than the whole table is no error: it empties the table and is not stored, but
  // the returned entry must still be readable.
  const HpackEntry big = table.add(std::string(60, 'x'), "12345678901");  // 103 > 100
  EXPECT_EQ(table.count(), 0u);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(big.value, "12345678901");

  table.add("dd", "4");
  // The entry takes 2 + 1 + 32 = 35, so a capacity one below that must evict it at once, without
  // waiting for the next add.
  table.setCapacity(34);
  EXPECT_EQ(table.count(), 0u);
}

TEST(HpackDynamicTableTest, AddsAFieldNamedAfterAnEntryItEvicts) {
  HpackDynamicTable table(80);
  table.add("name-of-the-old-entry", "v");  // 54
  const HpackEntry old = table.entry(1);
  // 54 + 55 is over 80, so the entry that supplied the name is evicted by the same call. The name
  // must survive that.
  const HpackEntry added = table.add(old.name, "vv");  // 55: the old entry must go
  ASSERT_EQ(table.count(), 1u);
  EXPECT_EQ(added.name, "name-of-the-old-entry");
  EXPECT_EQ(table.entry(1).name, "name-of-the-old-entry");
  EXPECT_EQ(table.entry(1).value, "vv");
  // Too large for the table: it is emptied, and the field keeps its name.
  const HpackEntry refused = table.add(table.entry(1).name, std::string(40, 'z'));
  // The field would take 21 + 40 + 32 = 93, over the capacity of 80.
  EXPECT_EQ(refused.name, "name-of-the-old-entry");
  EXPECT_EQ(table.count(), 0u);
}

// Random adds and capacity changes against a plain list: catches storage faults when the bytes
// move to the front, the buffer grows or the ring of entries wraps.
TEST(HpackDynamicTableTest, AgreesWithASimpleModel) {
  std::mt19937 random(11);
  HpackDynamicTable table(4096);
  std::deque<std::pair<std::string, std::string>> model;  // newest first
  std::size_t capacity = 4096;
  // Added up afresh on each call, so the model keeps no running total that could drift in the same
  // way as the table's.
  auto modelSize = [&] {
    std::size_t size = 0;
    for (const auto& [n, v] : model) size += n.size() + v.size() + kHpackEntryOverhead;
    return size;
  };
  for (int step = 0; step < 20000; ++step) {
    if (random() % 200 == 0) {
      // Ranges from 0, where nothing fits, to above the starting 4096, so the table both shrinks
      // and grows.
      capacity = random() % 5000;
      table.setCapacity(capacity);
      while (modelSize() > capacity) model.pop_back();
    } else {
      std::string name(random() % 40, static_cast<char>('a' + random() % 26));
      std::string value(random() % (random() % 8 == 0 ? 600 : 60),
                        static_cast<char>('0' + step % 10));
      // Sometimes the name is one of the table's own entries.
      if (!model.empty() && random() % 4 == 0) {
        // The model is not empty and the counts were found equal after the previous step, so the
        // modulus is not zero and i is a valid index from 1 to the count.
        const std::size_t i = 1 + random() % table.count();
        // Copied before the add, which may evict this entry; the model needs the name afterwards.
        name = std::string(table.entry(i).name);
        table.add(table.entry(i).name, value);
      } else {
        table.add(name, value);
      }
      const std::size_t size = name.size() + value.size() + kHpackEntryOverhead;
      // The same rule as in the table: an oversized field clears everything. Otherwise the field
      // fits an empty table, so the eviction loop ends before it could pop from an empty list.
      if (size > capacity) {
        model.clear();
      } else {
        while (modelSize() + size > capacity) model.pop_back();
        model.emplace_front(name, value);
      }
    }
    // Checked before the entries are read, so that each i + 1 below is an index the table has.
    ASSERT_EQ(table.count(), model.size()) << step;
    ASSERT_EQ(table.size(), modelSize()) << step;
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(table.entry(i + 1).name, model[i].first) << step;
      ASSERT_EQ(table.entry(i + 1).value, model[i].second) << step;
    }
  }
}

}  // namespace
}  // namespace nimbrel::decode
