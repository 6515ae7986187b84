/*
 * Feeds YAML text to the config decoder and checks the store settings that come out, in three
 * steps kept apart. Decoding fills in defaults and refuses values of the wrong type,
 * StoreConnections settles the connection count, and CheckStoreConfig judges whether the settings
 * fit together. A text can therefore decode without error and still be refused by the check.
 */
#include <gtest/gtest.h>

#include "nimbrel/config/config.h"

namespace nimbrel::config {
namespace {

TEST(StoreConfig, DefaultsAreRowModeAndTheBatchDefaults) {
  const DecodeResult result = DecodeConfig("");
  ASSERT_FALSE(result.error);
  const StoreConfig& store = result.config.Store;
  EXPECT_EQ(store.Mode, "row");
  // Read through StoreConnections, not from the field, because the default count depends on the
  // mode.
  EXPECT_EQ(StoreConnections(store), kDefaultStoreConnections);
  EXPECT_EQ(store.BatchRows, 1000);
  EXPECT_EQ(store.BatchMillis, 20);
  EXPECT_EQ(store.Spool, "");
  EXPECT_EQ(store.SpoolBytes, 1073741824);
  // The empty spool passes because the mode is row; batch mode without a folder is refused.
  EXPECT_FALSE(CheckStoreConfig(store));
}

TEST(StoreConfig, ReadsEveryKey) {
  const DecodeResult result = DecodeConfig(R"(
store:
  mode: batch
  connections: 2
  batchRows: 500
  batchMillis: 50
  spool: /var/spool/nimbrel
  spoolBytes: 0x10000000
)");
  ASSERT_FALSE(result.error) << result.error->message();
  const StoreConfig& store = result.config.Store;
  EXPECT_EQ(store.Mode, "batch");
  EXPECT_EQ(store.Connections, 2);
  EXPECT_EQ(store.BatchRows, 500);
  EXPECT_EQ(store.BatchMillis, 50);
  EXPECT_EQ(store.Spool, "/var/spool/nimbrel");
  // YAML hexadecimal is read as a number: 0x10000000 is 268435456, a quarter of the default.
  EXPECT_EQ(store.SpoolBytes, 0x10000000);
  EXPECT_FALSE(CheckStoreConfig(store));
}

// Row mode keeps 64 inserts at once; batch mode keeps 4 connections, each holding up to two
// batches that a kill would lose; a given count serves either mode.
TEST(StoreConfig, ConnectionsDefaultByMode) {
  const struct {
    const char* yaml;
    std::int64_t connections;
  } cases[] = {
      {"", 64},
      {"store:\n  mode: batch\n  spool: s\n", 4},
      {"store:\n  connections: 8\n", 8},
      {"store:\n  mode: batch\n  spool: s\n  connections: 16\n", 16},
  };
  for (const auto& c : cases) {
    const DecodeResult result = DecodeConfig(c.yaml);
    ASSERT_FALSE(result.error) << result.error->message();
    EXPECT_EQ(StoreConnections(result.config.Store), c.connections) << c.yaml;
  }
}

TEST(StoreConfig, ACountGivenAsTextDoesNotDecode) {
  const DecodeResult result = DecodeConfig("store:\n  batchRows: \"10\"\n");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(),
            "yaml: line 2: cannot unmarshal quoted \"10\" into store.batchRows (integer)");
}

// An explicit empty mode is refused, not replaced by the default row, while a batchMillis of 0 is
// accepted.
TEST(StoreConfig, CheckRefusesWhatBatchModeCannotRunWith) {
  const struct {
    const char* yaml;
    const char* error;  // null: accepted
  } cases[] = {
      {"store:\n  mode: batch\n  spool: s\n  batchMillis: 0\n", nullptr},
      {"store:\n  mode: Batch\n", "store.mode must be row or batch, not \"Batch\""},
      {"store:\n  mode: \"\"\n", "store.mode must be row or batch, not \"\""},
      {"store:\n  mode: batch\n", "store.spool must name a folder in batch mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const DecodeResult result = DecodeConfig(c.yaml);
    // Refused texts must decode too, so that the error compared below comes from CheckStoreConfig.
    ASSERT_FALSE(result.error) << result.error->message();
    const MaybeError error = CheckStoreConfig(result.config.Store);
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << error->message();
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), c.error);
    }
  }
}

}  // namespace
}  // namespace nimbrel::config
