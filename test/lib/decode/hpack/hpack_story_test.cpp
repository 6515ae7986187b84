// Conformance: every story of the hpack-test-case collection (header blocks from 14 encoders)
// decodes to exactly its expected header lists, one decoder per story.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/decode/hpack/hpack.h"
#include "test/lib/decode/hpack/hpack_test_util.h"
#include "test/support/test_env.h"

namespace nimbrel::decode {
namespace {

namespace fs = std::filesystem;
using testing::Field;

fs::path storyRoot() {
  return fs::path(nimbrel::testing::SourceDir()) / "test/data/hpack-test-case";
}

std::vector<fs::path> sortedEntries(const fs::path& dir, bool directories) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The flag chooses between subdirectories and .json files; other entries are skipped.
    if (directories ? entry.is_directory() : entry.path().extension() == ".json") {
      out.push_back(entry.path());
    }
  }
  // directory_iterator gives no fixed order; sorting makes runs and their failure output
  // comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// Decodes one story; returns the number of cases checked.
int checkStory(const fs::path& path) {
  SCOPED_TRACE(path.string());
  std::ifstream in(path);
  const nlohmann::json story = nlohmann::json::parse(in);
  // Shared by all cases of the story, since a block may refer to table entries that earlier blocks
  // added. The cases must therefore run in file order.
  HpackDecoder decoder;
  testing::FieldCollector collected(decoder);
  int cases = 0;
  for (const nlohmann::json& c : story.at("cases")) {
    SCOPED_TRACE("seqno " + c.at("seqno").dump());
    // The table size acknowledged before this case; absent or null means the default.
    const auto size = c.find("header_table_size");
    // Set for each case, so a case without a size goes back to the default and does not keep the
    // limit of the one before.
    decoder.setMaxTableSizeLimit(size != c.end() && !size->is_null() ? size->get<std::size_t>()
                                                                     : kHpackDefaultTableSize);
    std::vector<Field> expected;
    // The headers are an array of small objects, which keeps the order of the fields and lets a
    // name occur more than once.
    for (const nlohmann::json& header : c.at("headers")) {
      for (const auto& [name, value] : header.items()) {
        expected.push_back({name, value.get<std::string>()});
      }
    }
    // The collector appends across blocks, so the fields of the previous case have to go first.
    collected.fields.clear();
    const HpackError error =
        testing::decodeBlock(decoder, testing::fromHex(c.at("wire").get<std::string>()));
    EXPECT_EQ(error, HpackError::kNone);
    // Later blocks build on the table this one should have left, so going on would only report
    // follow-on errors. The failed case is not counted.
    if (error != HpackError::kNone) return cases;
    for (Field& f : collected.fields) f.neverIndexed = false;  // the stories do not record it
    EXPECT_EQ(collected.fields, expected);
    ++cases;
  }
  return cases;
}

class HpackStoryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HpackStoryTest, EveryStoryDecodesToItsHeaderLists) {
  const std::vector<fs::path> stories = sortedEntries(storyRoot() / GetParam(), false);
  // An empty directory would otherwise pass without decoding anything.
  ASSERT_FALSE(stories.empty()) << "no stories for " << GetParam();
  // A count of 0 means the story has no cases or its first block failed, and neither may pass
  // unnoticed.
  for (const fs::path& story : stories) EXPECT_GT(checkStory(story), 0) << story;
}

INSTANTIATE_TEST_SUITE_P(Encoders, HpackStoryTest,
                         ::testing::Values("go-hpack", "haskell-http2-linear",
                                           "haskell-http2-linear-huffman", "haskell-http2-naive",
                                           "haskell-http2-naive-huffman", "haskell-http2-static",
                                           "haskell-http2-static-huffman", "nghttp2",
                                           "nghttp2-16384-4096", "nghttp2-change-table-size",
                                           "node-http2-hpack", "python-hpack",
                                           "swift-nio-hpack-huffman", "swift-nio-hpack-plain-text"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "nghttp2-16384-4096" becomes "nghttp2_16384_4096". The
                           // parameter itself keeps its hyphens, as it is the directory name.
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nimbrel::decode
