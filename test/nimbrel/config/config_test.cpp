#include "nimbrel/config/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "test/support/test_env.h"

namespace nimbrel::config {
namespace {

const std::string kDefaultConnParam =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

void expectDefaults(const YamlConfig& c) {
  EXPECT_EQ(c.Logger.File, "");
  EXPECT_EQ(c.Logger.Level, "");
  EXPECT_EQ(c.Logger.Duration, 0);
  EXPECT_EQ(c.Logger.Count, 0);
  EXPECT_EQ(c.Gtp.Addr, "");
  EXPECT_EQ(c.Database.Type, "mysql");
  EXPECT_EQ(c.Database.User, "");
  EXPECT_EQ(c.Database.Password, "");
  EXPECT_EQ(c.Database.Host, "");
  EXPECT_EQ(c.Database.Port, "");
  EXPECT_EQ(c.Database.Name, "");
  EXPECT_EQ(c.Database.ConnParam, kDefaultConnParam);
  EXPECT_EQ(c.Database.Backup, "");
  EXPECT_EQ(c.Dissector.Mode, "spawn");
  EXPECT_EQ(c.Dissector.Timeout, 0);
}

TEST(DecodeConfig, ReadsEveryKey) {
  const DecodeResult result = DecodeConfig(R"(
logger:
  file: /var/log/nimbrel/nimbrel.log
  level: info
  duration: 24
  count: 7
gtp:
  addr: "[::1]:2152"
database:
  type: mysql
  user: trace
  password: "p@ss: word"
  host: db.example
  port: 3306
  name: zelm
  connParam: charset=utf8mb4
  backup: nightly
dissector:
  mode: resident
  timeout: 5
)");
  ASSERT_FALSE(result.error) << result.error->message();
  const YamlConfig& c = result.config;
  EXPECT_EQ(c.Logger.File, "/var/log/nimbrel/nimbrel.log");
  EXPECT_EQ(c.Logger.Level, "info");
  EXPECT_EQ(c.Logger.Duration, 24);
  EXPECT_EQ(c.Logger.Count, 7);
  EXPECT_EQ(c.Gtp.Addr, "[::1]:2152");
  EXPECT_EQ(c.Database.Type, "mysql");
  EXPECT_EQ(c.Database.User, "trace");
  EXPECT_EQ(c.Database.Password, "p@ss: word");
  EXPECT_EQ(c.Database.Host, "db.example");
  EXPECT_EQ(c.Database.Port, "3306");
  EXPECT_EQ(c.Database.Name, "zelm");
  EXPECT_EQ(c.Database.ConnParam, "charset=utf8mb4");
  EXPECT_EQ(c.Database.Backup, "nightly");
  EXPECT_EQ(c.Dissector.Mode, "resident");
  EXPECT_EQ(c.Dissector.Timeout, 5);
}

TEST(DecodeConfig, TheShippedConfigurationDecodes) {
  std::ifstream in(testing::SourceDir() + "/etc/nimbrelconf.yaml");
  ASSERT_TRUE(in) << "NIMBREL_SOURCE_DIR not set?";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const DecodeResult result = DecodeConfig(text);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(result.config.Gtp.Addr, "127.0.0.1:2152");
  EXPECT_EQ(result.config.Logger.Duration, 24);
}

// Texts that leave every field at its default.
class DefaultsStand : public ::testing::TestWithParam<std::string> {};

TEST_P(DefaultsStand, ForText) {
  const DecodeResult result = DecodeConfig(GetParam());
  ASSERT_FALSE(result.error) << result.error->message();
  expectDefaults(result.config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultsStand,
    ::testing::Values("", "\n\n", "# only a comment\n  # and another\n", "---\n", "~\n",
                      "logger:\ngtp:\ndatabase:\n",                 // sections without values
                      "logger: null\ngtp: ~\ndatabase: {}\n",       // explicit nulls
                      "database:\n  type:\n  connParam: ~\n",       // keys without values
                      "database:\n  connparam: x\n  Type: pg\n",    // other case: unknown
                      "Logger:\n  level: info\nGTP:\n  addr: x\n",  // sections too
                      "other:\n  a: [1, 2]\n  b: {c: d}\nlogger:\n  extra: 5\n"));

// A text and what it puts into one field.
struct ValueCase {
  std::string text;
  std::function<std::string(const YamlConfig&)> field;
  std::string expected;
};

class DecodedValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DecodedValue, Is) {
  const DecodeResult result = DecodeConfig(GetParam().text);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(GetParam().field(result.config), GetParam().expected);
}

std::string port(const YamlConfig& c) { return c.Database.Port; }
std::string password(const YamlConfig& c) { return c.Database.Password; }
std::string duration(const YamlConfig& c) { return std::to_string(c.Logger.Duration); }
std::string count(const YamlConfig& c) { return std::to_string(c.Logger.Count); }

INSTANTIATE_TEST_SUITE_P(
    Texts, DecodedValue,
    ::testing::Values(
        ValueCase{"database: {port: 3306}", port, "3306"},  // a number, as written
        ValueCase{"database: {port: 03306}", port, "03306"},
        ValueCase{"database: {port: 1.50}", port, "1.50"},
        ValueCase{"database: {port: true}", port, "true"},
        ValueCase{"database: {port: '3306'}", port, "3306"},
        ValueCase{"database: {password: 'null'}", password, "null"},  // quoted: not null
        ValueCase{"database: {password: \"a\\tb\"}", password, "a\tb"},
        ValueCase{"database:\n  password: |\n    two\n    lines\n", password, "two\nlines\n"},
        ValueCase{"database: {password: ''}", password, ""}));

INSTANTIATE_TEST_SUITE_P(
    Integers, DecodedValue,
    ::testing::Values(
        ValueCase{"logger: {duration: 24}", duration, "24"},
        ValueCase{"logger: {duration: -5}", duration, "-5"},
        ValueCase{"logger: {duration: +5}", duration, "5"},
        ValueCase{"logger: {duration: 2.7}", duration, "2"},  // cut toward zero
        ValueCase{"logger: {duration: -2.7}", duration, "-2"},
        ValueCase{"logger: {duration: .5}", duration, "0"},
        ValueCase{"logger: {duration: 1e3}", duration, "1000"},
        ValueCase{"logger: {duration: 0x1F}", duration, "31"},
        ValueCase{"logger: {duration: 0o17}", duration, "15"},
        ValueCase{"logger: {duration: 007}", duration, "7"},
        ValueCase{"logger: {duration: !!int 12}", duration, "12"},
        ValueCase{"logger: {count: 9223372036854775807}", count, "9223372036854775807"},
        ValueCase{"logger: {count: -9223372036854775808}", count, "-9223372036854775808"}));

// Texts that do not decode, and a part of the error text that says why and where.
struct BadCase {
  std::string text;
  std::string error;
};

class DecodeError : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeError, NamesTheLine) {
  const DecodeResult result = DecodeConfig(GetParam().text);
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->message().find(GetParam().error), std::string::npos)
      << result.error->message();
  EXPECT_EQ(result.error->message().find('\n'), std::string::npos) << "one line";
  expectDefaults(result.config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeError,
    ::testing::Values(
        // not YAML
        BadCase{"logger:\n  file: a: b\n", "yaml: line 2: "},
        BadCase{"gtp: [1,\n", "yaml: line 2: "}, BadCase{"\tlogger: 1\n", "yaml: line 1: "},
        // the reader's message quotes the bad character: kept on one line
        BadCase{"a: \"x\\\x01y\"\n", "yaml: line 1: unknown escape character: \\x01"},
        BadCase{std::string("\x1d l\0\n\0rn\0:", 10), "unknown escape character: \\n"},
        // a repeated key, in the top level or in a section
        BadCase{"gtp: {addr: a}\ngtp: {addr: b}\n",
                "yaml: line 2: mapping key \"gtp\" already defined at line 1"},
        BadCase{"logger:\n  level: info\n  file: x\n  level: debug\n",
                "yaml: line 4: mapping key \"level\" already defined at line 2"},
        BadCase{"unknown: 1\nunknown: 2\n", "line 2: mapping key \"unknown\" already defined"},
        // an integer key given something else
        BadCase{"logger:\n  duration: \"1\"\n",
                "line 2: cannot unmarshal quoted \"1\" into logger.duration"},
        BadCase{"logger:\n  count: '7'\n",
                "line 2: cannot unmarshal quoted \"7\" into logger.count"},
        BadCase{"logger: {duration: one}", "cannot unmarshal \"one\" into logger.duration"},
        BadCase{"logger: {duration: true}", "cannot unmarshal \"true\" into logger.duration"},
        BadCase{"logger: {duration: 1_000}", "into logger.duration"},
        BadCase{"logger: {duration: .inf}", "into logger.duration"},
        BadCase{"logger: {duration: .nan}", "into logger.duration"},
        BadCase{"logger: {duration: 0x}", "into logger.duration"},
        BadCase{"logger: {duration: 1e30}", "into logger.duration"},  // out of range
        BadCase{"logger: {count: 9223372036854775808}", "into logger.count"},
        BadCase{"logger: {duration: [24]}", "cannot unmarshal a sequence into logger.duration"},
        BadCase{"logger: {duration: !!str 24}", "into logger.duration"},
        // a text key given a collection
        BadCase{"database:\n  port: [3306]\n",
                "line 2: cannot unmarshal a sequence into database.port"},
        BadCase{"gtp:\n  addr: {host: x}\n", "line 2: cannot unmarshal a mapping into gtp.addr"},
        // a section or the document that is not a mapping
        BadCase{"logger: debug\n", "line 1: cannot unmarshal \"debug\" into logger (mapping)"},
        BadCase{"\ngtp: [a]\n", "line 2: cannot unmarshal a sequence into gtp"},
        BadCase{"just text\n", "cannot unmarshal \"just text\" into the configuration"},
        BadCase{"- a\n- b\n", "cannot unmarshal a sequence into the configuration"}));

TEST(DecodeConfig, KeepsDefaultsBesideGivenKeys) {
  const DecodeResult result = DecodeConfig("database:\n  user: u\n");
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.config.Database.User, "u");
  EXPECT_EQ(result.config.Database.Type, "mysql");
  EXPECT_EQ(result.config.Database.ConnParam, kDefaultConnParam);
}

class ConfigFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    std::ofstream(path) << text;
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(ConfigFile, LoadsAFile) {
  const LoadResult result = LoadConfigFile(write("c.yaml", "gtp:\n  addr: 127.0.0.1:9\n"));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.failureLine, "");
  EXPECT_EQ(result.config.Gtp.Addr, "127.0.0.1:9");
}

TEST_F(ConfigFile, AnEmptyFileGivesTheDefaults) {
  const LoadResult result = LoadConfigFile(write("empty.yaml", ""));
  EXPECT_EQ(result.exitStatus, 0);
  expectDefaults(result.config);
}

TEST_F(ConfigFile, AMissingFileGivesStatusTwoWithTheOperationPathAndReason) {
  const std::string path = dir_ / "missing.yaml";
  const LoadResult result = LoadConfigFile(path);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.failureLine,
            "Read yaml config file error: open " + path + ": No such file or directory");
}

TEST_F(ConfigFile, ADirectoryCannotBeRead) {
  const LoadResult result = LoadConfigFile(dir_.path());
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.failureLine,
            "Read yaml config file error: read " + dir_.path() + ": Is a directory");
}

TEST_F(ConfigFile, BadYamlGivesStatusThree) {
  const LoadResult result = LoadConfigFile(write("bad.yaml", "logger:\n  duration: \"1\"\n"));
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.failureLine.rfind("Unmarshal error: yaml: line 2: ", 0), 0u)
      << result.failureLine;
}

struct LevelCase {
  std::string text;
  log::LogLevel level;
};

class LogLevelOf : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevelOf, Text) {
  YamlConfig config;
  config.Logger.Level = GetParam().text;
  EXPECT_EQ(GetLogLevel(config), GetParam().level) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogLevelOf,
    ::testing::Values(LevelCase{"trace", 0}, LevelCase{"debug", 1}, LevelCase{"info", 2},
                      LevelCase{"warn", 3}, LevelCase{"error", 4}, LevelCase{"fatal", 5},
                      LevelCase{"off", 6}, LevelCase{"INFO", 2}, LevelCase{"Warn", 3},
                      LevelCase{"oFF", 6}, LevelCase{"\xc4\xb0NFO", 2},  // U+0130 lowers to "i"
                      LevelCase{"\xc4\xb1nfo", 1},      // U+0131 (dotless i) does not
                      LevelCase{"\xef\xbd\x89nfo", 1},  // a full-width i is no ASCII i
                      LevelCase{"", 1}, LevelCase{" info", 1}, LevelCase{"info ", 1},
                      LevelCase{"warning", 1}, LevelCase{"inf\xff", 1}, LevelCase{"2", 1}));

}  // namespace
}  // namespace nimbrel::config
