// Differential test against libnghttp2: random header lists encoded by its deflater decode with
// ours to the same lists, the never-indexed mark as its inflater sees it, and the same table;
// and each block alone, without the blocks before it, to what can be known of them.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/decode/hpack/hpack.h"
#include "test/lib/decode/hpack/hpack_test_util.h"
#include "test/support/hpack_deflater.h"

namespace nimbrel::decode {
namespace {

using testing::Bytes;
using testing::Field;

struct InflaterDeleter {
  void operator()(nghttp2_hd_inflater* i) const { nghttp2_hd_inflate_del(i); }
};

std::string text(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// nghttp2's reading of a block, for the never-indexed marks.
std::vector<Field> inflate(nghttp2_hd_inflater* inflater, const Bytes& block) {
  std::vector<Field> out;
  const std::uint8_t* in = block.data();
  std::size_t left = block.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
    if (used < 0) {
      ADD_FAILURE() << "nghttp2 cannot inflate its own block";
      return out;
    }
    in += used;
    left -= static_cast<std::size_t>(used);
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
      out.push_back({text(nv.name, nv.namelen), text(nv.value, nv.valuelen),
                     (nv.flags & NGHTTP2_NV_FLAG_NO_INDEX) != 0});
    }
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) break;
  }
  nghttp2_hd_inflate_end_headers(inflater);
  return out;
}

class RandomHeaders {
 public:
  explicit RandomHeaders(unsigned seed) : random_(seed) {}

  std::vector<Field> list() {
    std::vector<Field> out(random_() % 16);
    for (Field& f : out) {
      f.name = name();
      f.value = value();
      f.neverIndexed = random_() % 10 == 0;
    }
    return out;
  }

  std::size_t below(std::size_t n) { return random_() % n; }

 private:
  std::string name() {
    static const char* const kCommon[] = {
        ":method",    ":path",         ":status",      ":authority", "content-type",
        "user-agent", "cache-control", "x-request-id", "cookie",     "authorization"};
    if (random_() % 2 == 0) return kCommon[random_() % std::size(kCommon)];
    std::string name(1 + random_() % 24, 'a');
    for (char& c : name) c = static_cast<char>('a' + random_() % 26);
    return name;
  }

  std::string value() {
    // Mostly short, sometimes longer than the whole table; sometimes any byte at all.
    const std::size_t length = random_() % 8 == 0 ? random_() % 5000 : random_() % 40;
    const bool anyByte = random_() % 4 == 0;
    std::string value(length, '\0');
    for (char& c : value) c = static_cast<char>(anyByte ? random_() % 256 : 32 + random_() % 95);
    // A few values repeat, so that whole fields are found in the table.
    if (random_() % 3 == 0) value = std::to_string(random_() % 5);
    return value;
  }

  std::mt19937 random_;
};

Bytes deflate(nimbrel::testing::HpackDeflater& deflater, const std::vector<Field>& fields) {
  std::vector<nimbrel::testing::HpackDeflater::Field> nva;
  for (const Field& f : fields) nva.push_back({f.name, f.value, f.neverIndexed});
  return deflater.deflate(nva);
}

TEST(HpackNghttp2Test, DecodesWhatNghttp2Encodes) {
  nghttp2_hd_inflater* rawInflater = nullptr;
  ASSERT_EQ(nghttp2_hd_inflate_new(&rawInflater), 0);
  nimbrel::testing::HpackDeflater deflater;
  std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater(rawInflater);

  HpackDecoder decoder;
  testing::FieldCollector collected(decoder);
  RandomHeaders random(2024);
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (random.below(50) == 0) {
      // A new SETTINGS_HEADER_TABLE_SIZE: the encoder sends a size update in its next block.
      const std::size_t size = random.below(5) * 1024;
      deflater.changeTableSize(size);
      ASSERT_EQ(nghttp2_hd_inflate_change_table_size(inflater.get(), size), 0);
      decoder.setMaxTableSizeLimit(size);
    }
    const std::vector<Field> fields = random.list();
    const Bytes block = deflate(deflater, fields);

    // Written in two pieces cut at a random point.
    collected.fields.clear();
    const std::size_t cut = random.below(block.size() + 1);
    ASSERT_EQ(decoder.write(std::span(block).first(cut)), HpackError::kNone);
    ASSERT_EQ(decoder.write(std::span(block).subspan(cut)), HpackError::kNone);
    ASSERT_EQ(decoder.endBlock(), HpackError::kNone);

    const std::vector<Field> theirs = inflate(inflater.get(), block);
    ASSERT_EQ(collected.fields, theirs);
    ASSERT_EQ(collected.fields.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(collected.fields[i].name, fields[i].name);
      EXPECT_EQ(collected.fields[i].value, fields[i].value);
    }
    const HpackDynamicTable& table = decoder.dynamicTable();
    ASSERT_EQ(table.size(), nghttp2_hd_deflate_get_dynamic_table_size(deflater.get()));
    ASSERT_EQ(table.count() + kHpackStaticTableSize,
              nghttp2_hd_deflate_get_num_table_entries(deflater.get()));
    for (std::size_t i = 1; i <= table.count(); ++i) {
      const nghttp2_nv* entry =
          nghttp2_hd_deflate_get_table_entry(deflater.get(), kHpackStaticTableSize + i);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(table.entry(i).name, text(entry->name, entry->namelen));
      EXPECT_EQ(table.entry(i).value, text(entry->value, entry->valuelen));
    }
  }
}

// Each block of one connection decoded alone, as a trace carries it: every field that does not
// depend on earlier blocks comes out as sent, in its place; the others are counted as unresolved
// and nothing fails. Once a field of unknown size has entered the table, nothing more comes out.
TEST(HpackNghttp2Test, EachBlockAloneGivesTheFieldsItCanKnow) {
  nimbrel::testing::HpackDeflater deflater;
  RandomHeaders random(7);
  std::size_t unresolved = 0;
  std::size_t stopped = 0;
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (random.below(50) == 0) deflater.changeTableSize(random.below(5) * 1024);
    const std::vector<Field> fields = random.list();
    const Bytes block = deflate(deflater, fields);

    HpackDecoder alone(kHpackDefaultTableSize, HpackHistory::kMissing);
    std::vector<std::optional<Field>> events;  // nullopt for an unresolved field
    alone.setFieldCallback([&](const HeaderField& f) {
      events.push_back(Field{std::string(f.name), std::string(f.value), f.neverIndexed});
    });
    alone.setUnresolvedCallback([&](std::size_t) { events.emplace_back(); });
    const std::size_t cut = random.below(block.size() + 1);
    ASSERT_EQ(alone.write(std::span(block).first(cut)), HpackError::kNone);
    ASSERT_EQ(alone.write(std::span(block).subspan(cut)), HpackError::kNone);
    ASSERT_EQ(alone.endBlock(), HpackError::kNone);

    ASSERT_LE(events.size(), fields.size());
    std::size_t unresolvedEvents = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!events[i]) {
        ++unresolvedEvents;
        continue;
      }
      EXPECT_EQ(events[i]->name, fields[i].name) << i;
      EXPECT_EQ(events[i]->value, fields[i].value) << i;
    }
    if (alone.emitEnabled()) {
      EXPECT_EQ(events.size(), fields.size());
      EXPECT_EQ(alone.unresolvedFields(), unresolvedEvents);
    } else {
      ++stopped;
      EXPECT_GE(alone.unresolvedFields(), unresolvedEvents);
    }
    unresolved += alone.unresolvedFields();
  }
  // The stream holds both kinds.
  EXPECT_GT(unresolved, 0u);
  EXPECT_GT(stopped, 0u);
}

}  // namespace
}  // namespace nimbrel::decode
