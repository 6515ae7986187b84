/*
 * Checks how YAML text turns into a YamlConfig, how a file is loaded into one, and how a level
 * text becomes a log level. Most cases are tables: a parameterised suite hands a text to
 * DecodeConfig, then compares a field, the defaults or the error message. expectDefaults is the
 * shared yardstick, used both for texts that set nothing and for texts that fail, since a failed
 * decode has to leave the defaults behind. The file tests go through LoadConfigFile, which adds an
 * exit status and a failure line to the result. Some tests read etc/nimbrelconf.yaml from the
 * source tree, so that file and the defaults in the code have to change together.
 */
#include "nimbrel/config/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "test/support/test_env.h"

namespace nimbrel::config {
namespace {

// Written out here instead of being taken from the header, so a changed default shows up as a
// failing test. The same text is expected when the database section is absent and when it holds
// other keys.
const std::string kDefaultConnParam =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

// Compares with literals, field by field, and keeps going after a mismatch because EXPECT does not
// return. A failure is reported at the line in this helper, so the test name tells which text
// caused it. A field gets covered here by adding a line; nothing picks up new fields by itself.
void expectDefaults(const YamlConfig& c) {
  EXPECT_EQ(c.Logger.File, "");
  EXPECT_EQ(c.Logger.Level, "");
  EXPECT_EQ(c.Logger.Duration, 0);
  EXPECT_EQ(c.Logger.Count, 0);
  EXPECT_EQ(c.Gtp.Addr, "");
  EXPECT_FALSE(c.Gtp.ReusePort);
  EXPECT_EQ(c.Database.Type, "mysql");
  EXPECT_EQ(c.Database.User, "");
  EXPECT_EQ(c.Database.Password, "");
  EXPECT_EQ(c.Database.Host, "");
  EXPECT_EQ(c.Database.Port, "");
  EXPECT_EQ(c.Database.Name, "");
  EXPECT_EQ(c.Database.ConnParam, kDefaultConnParam);
  // Asked through StoreConnections and not through the field, so what is fixed is the number of
  // connections that results when the key is absent, whatever the raw field holds in that case.
  EXPECT_EQ(StoreConnections(c.Store), 64);
  EXPECT_EQ(c.Dissector.Timeout, 30);
  EXPECT_EQ(c.Dissector.KeepSeconds, 3600);
  EXPECT_EQ(c.Intake.Workers, 0);
  EXPECT_EQ(c.Intake.Queue, 65536);
  EXPECT_EQ(c.Intake.ReceiveBuffer, 0);
  EXPECT_EQ(c.Dissector.Mode, "spawn");
  EXPECT_FALSE(c.Http2.ConnectionTables);
  EXPECT_EQ(c.Http2.MaxConnections, 1024);
  EXPECT_EQ(c.Http2.ConnectionIdleSeconds, 600);
  EXPECT_EQ(c.Metrics.Addr, "");
  EXPECT_EQ(c.Metrics.LogEvery, 0);
}

// The values differ from the defaults, so a key that was not read would show; database.type is the
// exception, being mysql either way. The key database.backup has no field to compare and must be
// passed over without an error.
TEST(DecodeConfig, ReadsEveryKey) {
  const DecodeResult result = DecodeConfig(R"(
logger:
  file: /var/log/nimbrel/nimbrel.log
  level: info
  duration: 24
  count: 7
gtp:
  addr: "[::1]:2152"
  reusePort: true
database:
  type: mysql
  user: trace
  password: "p@ss: word"
  host: db.example
  port: 3306
  name: zelm
  connParam: charset=utf8mb4
  backup: nightly
store:
  connections: 24
dissector:
  mode: resident
  timeout: 12
intake:
  workers: 8
  queue: 4096
  receiveBuffer: 8388608
http2:
  connectionTables: true
  maxConnections: 64
  connectionIdleSeconds: 30
metrics:
  addr: 127.0.0.1:9464
  logEvery: 60
)");
  // Stops here on an error, since the comparisons below would then only repeat that nothing was
  // decoded. The streamed message() is evaluated only when the assertion fails, so an empty error
  // is not dereferenced.
  ASSERT_FALSE(result.error) << result.error->message();
  const YamlConfig& c = result.config;
  EXPECT_EQ(c.Logger.File, "/var/log/nimbrel/nimbrel.log");
  EXPECT_EQ(c.Logger.Level, "info");
  EXPECT_EQ(c.Logger.Duration, 24);
  EXPECT_EQ(c.Logger.Count, 7);
  EXPECT_EQ(c.Gtp.Addr, "[::1]:2152");
  EXPECT_TRUE(c.Gtp.ReusePort);
  EXPECT_EQ(c.Database.Type, "mysql");
  EXPECT_EQ(c.Database.User, "trace");
  EXPECT_EQ(c.Database.Password, "p@ss: word");
  EXPECT_EQ(c.Database.Host, "db.example");
  // The port is a text field: the plain number 3306 arrives as the characters written, not as an
  // integer.
  EXPECT_EQ(c.Database.Port, "3306");
  EXPECT_EQ(c.Database.Name, "zelm");
  EXPECT_EQ(c.Database.ConnParam, "charset=utf8mb4");
  // Reads the raw field, because a key that is given must be stored as it stands; expectDefaults
  // goes through StoreConnections for the absent case.
  EXPECT_EQ(c.Store.Connections, 24);
  EXPECT_EQ(c.Dissector.Timeout, 12);
  EXPECT_EQ(c.Intake.Workers, 8);
  EXPECT_EQ(c.Intake.Queue, 4096);
  EXPECT_EQ(c.Intake.ReceiveBuffer, 8388608);
  EXPECT_EQ(c.Dissector.Mode, "resident");
  EXPECT_TRUE(c.Http2.ConnectionTables);
  EXPECT_EQ(c.Http2.MaxConnections, 64);
  EXPECT_EQ(c.Http2.ConnectionIdleSeconds, 30);
  EXPECT_EQ(c.Metrics.Addr, "127.0.0.1:9464");
  EXPECT_EQ(c.Metrics.LogEvery, 60);
}

TEST(DecodeConfig, TheShippedConfigurationDecodes) {
  // The path starts at the source tree, so the test depends on the environment set up for it, not
  // on the working directory. The assertion below keeps a wrong path from looking like an empty
  // configuration, which would decode without error.
  std::ifstream in(testing::SourceDir() + "/etc/nimbrelconf.yaml");
  ASSERT_TRUE(in) << "NIMBREL_SOURCE_DIR not set?";
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration. istreambuf_iterator takes the bytes as they are, white space included, which
  // matters because YAML depends on indentation.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const DecodeResult result = DecodeConfig(text);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(result.config.Gtp.Addr, "127.0.0.1:2152");
  EXPECT_EQ(result.config.Logger.Duration, 24);
  // Compared with the named constants, so the test holds whether the file spells the value out or
  // leaves it away, and fails if the file and the constant drift apart.
  EXPECT_EQ(StoreConnections(result.config.Store), kDefaultStoreConnections);
  EXPECT_EQ(result.config.Dissector.Timeout, kDefaultDissectorTimeout);
}

// A commented-out section of the shipped configuration ("# <name>:" and the lines under it),
// taken in: the section's text.
std::string shippedExample(const std::string& name) {
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a string. With an unreadable file the search below ends at once and the result is an
  // empty text.
  std::ifstream in(testing::SourceDir() + "/etc/nimbrelconf.yaml");
  EXPECT_TRUE(in) << "NIMBREL_SOURCE_DIR not set?";
  std::string line, section;
  // The loop has no body: it reads on until the heading is in line or the input ends. For "intake"
  // the heading is exactly "# intake:", so a line with anything after the colon does not match.
  while (std::getline(in, line) && line != "# " + name + ":") {
  }
  // Tells the two ways out of the loop apart. At the end of input line is either empty or still
  // the last line read, and that was not the heading, or the loop would have stopped on it.
  if (line != "# " + name + ":") return "";
  // The body runs before the first test because line already holds the heading, which has only one
  // space after the "#" and would not pass the condition meant for the lines under it.
  do {
    // Dropping two characters removes "# " and keeps the YAML indentation: "#   workers: 0"
    // becomes "  workers: 0". The section ends at the first line without "#" and three spaces in
    // front, such as a blank line or the next heading; rfind with position 0 is a prefix test.
    section += line.substr(2) + "\n";
  } while (std::getline(in, line) && line.rfind("#   ", 0) == 0);
  return section;
}

// The commented-out intake and http2 sections decode to the defaults they show.
TEST(DecodeConfig, TheShippedIntakeAndHttp2ExamplesShowTheDefaults) {
  const std::string intake = shippedExample("intake");
  const std::string http2 = shippedExample("http2");
  // A section that was not found is an empty text and decodes to the defaults as well, so this
  // loop alone would not notice it. The searches after the loop prove that the sections were
  // there.
  for (const std::string& section : {intake, http2}) {
    const DecodeResult result = DecodeConfig(section);
    ASSERT_FALSE(result.error) << result.error->message();
    expectDefaults(result.config);
  }
  // Position 0 requires the heading and this key to open the section. The space after the value is
  // part of the search, so "workers: 0 " does not match a longer number such as 05; it also means
  // that something has to follow the value on its line in the shipped file.
  EXPECT_EQ(intake.find("intake:\n  workers: 0 "), 0u) << intake;
  EXPECT_NE(intake.find("\n  queue: 65536 "), std::string::npos) << intake;
  EXPECT_NE(intake.find("\n  receiveBuffer: 0 "), std::string::npos) << intake;
  EXPECT_EQ(http2.find("http2:\n  connectionTables: false "), 0u) << http2;
  EXPECT_NE(http2.find("\n  maxConnections: 1024 "), std::string::npos) << http2;
  EXPECT_NE(http2.find("\n  connectionIdleSeconds: 600 "), std::string::npos) << http2;
}

// The commented-out metrics section decodes; its stats line stays off like the default.
TEST(DecodeConfig, TheShippedMetricsExampleDecodes) {
  const std::string section = shippedExample("metrics");
  // An empty text decodes without an error, so a missing section is caught here, where the cause
  // is plain, and not at the address below.
  ASSERT_FALSE(section.empty());
  const DecodeResult result = DecodeConfig(section);
  ASSERT_FALSE(result.error) << result.error->message();
  // The one value in this example that differs from its default, which is an empty address; that
  // is why this section is not checked with expectDefaults.
  EXPECT_EQ(result.config.Metrics.Addr, "127.0.0.1:9464");
  EXPECT_EQ(result.config.Metrics.LogEvery, 0);
}

// Texts that leave every field at its default.
class DefaultsStand : public ::testing::TestWithParam<std::string> {};

// Runs once for each text in the list below. Succeeding is part of the check: a key that is
// unknown or has no value is neither an error nor a change.
TEST_P(DefaultsStand, ForText) {
  const DecodeResult result = DecodeConfig(GetParam());
  ASSERT_FALSE(result.error) << result.error->message();
  expectDefaults(result.config);
}

// Keys match by exact case, so "Type: pg" leaves the type at mysql, and "Workers: 5" beside
// "workers:" is an unknown key, not a duplicate. A null, written or implied, means the default and
// not an empty text or zero: "connParam: ~" still gives the long default. Only the first document
// of a stream is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultsStand,
    ::testing::Values("", "\n\n", "# only a comment\n  # and another\n", "---\n", "~\n",
                      "logger:\ngtp:\ndatabase:\n",  // sections without values
                      "store:\ndissector: {timeout: ~}\n",
                      "logger: null\ngtp: ~\ndatabase: {}\n",       // explicit nulls
                      "database:\n  type:\n  connParam: ~\n",       // keys without values
                      "database:\n  connparam: x\n  Type: pg\n",    // other case: unknown
                      "Logger:\n  level: info\nGTP:\n  addr: x\n",  // sections too
                      "other:\n  a: [1, 2]\n  b: {c: d}\nlogger:\n  extra: 5\n",
                      "\xef\xbb\xbf# a byte order mark first\n",
                      "? explicit key without value\n",         // no colon needed
                      "a: &x {b: 1}\nc:\n  <<: *x\n",           // "<<" is a plain key
                      "other: 1\r\nlogger:\r\n  extra: 2\r\n",  // CR LF line ends
                      "other: 1\n...\n---\nmore: [2]\n",        // later documents
                      "intake:\n  workers:\n  queue: ~\n  Workers: 5\n"));

// A text and what it puts into one field.
struct ValueCase {
  std::string text;
  // Reads one field and returns it as text. That lets a single case type and a single test serve
  // text, integer and boolean fields; a new key needs just a small reader like the ones below.
  std::function<std::string(const YamlConfig&)> field;
  std::string expected;
};

// Shared by several lists of cases. GoogleTest needs a different first name for each
// INSTANTIATE_TEST_SUITE_P on the same fixture, so a new list must not reuse one.
class DecodedValue : public ::testing::TestWithParam<ValueCase> {};

// Checks one field per case and says nothing about the others; to show that a key leaves a
// neighbour alone, a case sets one key and reads another.
TEST_P(DecodedValue, Is) {
  const DecodeResult result = DecodeConfig(GetParam().text);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(GetParam().field(result.config), GetParam().expected);
}

// The readers for text fields return the field unchanged, so the comparison sees the exact
// characters, line breaks and leading zeros included.
std::string port(const YamlConfig& c) { return c.Database.Port; }
std::string password(const YamlConfig& c) { return c.Database.Password; }
// The readers for integers go through std::to_string, so expected values are written in plain
// decimal even where the YAML uses another notation: 0x1F is expected as 31.
std::string duration(const YamlConfig& c) { return std::to_string(c.Logger.Duration); }
std::string count(const YamlConfig& c) { return std::to_string(c.Logger.Count); }
// Reads the field itself and not StoreConnections, so the cases show what the decoder stored.
std::string connections(const YamlConfig& c) { return std::to_string(c.Store.Connections); }
std::string timeout(const YamlConfig& c) { return std::to_string(c.Dissector.Timeout); }
std::string batchRows(const YamlConfig& c) { return std::to_string(c.Store.BatchRows); }
std::string batchMillis(const YamlConfig& c) { return std::to_string(c.Store.BatchMillis); }
std::string spoolBytes(const YamlConfig& c) { return std::to_string(c.Store.SpoolBytes); }
std::string keepSeconds(const YamlConfig& c) { return std::to_string(c.Dissector.KeepSeconds); }
std::string workers(const YamlConfig& c) { return std::to_string(c.Intake.Workers); }
std::string queue(const YamlConfig& c) { return std::to_string(c.Intake.Queue); }
std::string receiveBuffer(const YamlConfig& c) { return std::to_string(c.Intake.ReceiveBuffer); }
// The field is a bool, so its words are chosen here: True and TRUE in the YAML are both expected
// as "true".
std::string reusePort(const YamlConfig& c) { return c.Gtp.ReusePort ? "true" : "false"; }
std::string metricsAddr(const YamlConfig& c) { return c.Metrics.Addr; }
std::string logEvery(const YamlConfig& c) { return std::to_string(c.Metrics.LogEvery); }

// A scalar for a text field keeps its spelling: passing through a number would turn 03306 into
// 3306 and 1.50 into 1.5. Quotes decide about null: 'null' is the four letters, whereas a plain
// null would leave the default. The block after "|" keeps its line breaks, the last one too, while
// a break inside double quotes folds into one space.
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
        ValueCase{"database: {password: ''}", password, ""},
        ValueCase{"base: &p 3306\ndatabase: {port: *p}\n", port, "3306"},     // an alias
        ValueCase{"database:\n  password: \"a\n    b\"\n", password, "a b"},  // folded quote
        ValueCase{"database: {port: 1}\n---\ndatabase: {port: 2}\n", port, "1"}));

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
        ValueCase{"base: &d 12\nlogger: {duration: *d}", duration, "12"},
        ValueCase{"logger: {count: 9223372036854775807}", count, "9223372036854775807"},
        ValueCase{"logger: {count: -9223372036854775808}", count, "-9223372036854775808"},
        ValueCase{"store: {connections: 1}", connections, "1"},  // the least
        ValueCase{"store: {connections: 1.9}", connections, "1"},
        ValueCase{"store: {connections: 1024}", connections, "1024"},  // the most
        ValueCase{"store: {batchRows: 1}", batchRows, "1"},
        ValueCase{"store: {batchRows: 10000}", batchRows, "10000"},
        ValueCase{"store: {batchMillis: 0}", batchMillis, "0"},
        ValueCase{"store: {batchMillis: 60000}", batchMillis, "60000"},
        ValueCase{"store: {spoolBytes: 1}", spoolBytes, "1"},
        ValueCase{"store: {spoolBytes: 1099511627776}", spoolBytes, "1099511627776"},
        ValueCase{"dissector: {timeout: 1}", timeout, "1"},
        ValueCase{"dissector: {timeout: 0x3C}", timeout, "60"},
        ValueCase{"dissector: {timeout: 3600}", timeout, "3600"},
        ValueCase{"dissector: {keepSeconds: 0}", keepSeconds, "0"},  // removed after the run
        ValueCase{"dissector: {keepSeconds: 604800}", keepSeconds, "604800"},
        ValueCase{"dissector: {timeout: 5}", keepSeconds, "3600"}));

// The metrics keys: an address as written, a period within its range, ends included.
INSTANTIATE_TEST_SUITE_P(
    MetricsKeys, DecodedValue,
    ::testing::Values(ValueCase{"metrics: {addr: '127.0.0.1:9464'}", metricsAddr, "127.0.0.1:9464"},
                      ValueCase{"metrics: {addr: '[::1]:9464'}", metricsAddr, "[::1]:9464"},
                      ValueCase{"metrics: {logEvery: 0}", logEvery, "0"},
                      ValueCase{"metrics: {logEvery: 86400}", logEvery, "86400"},
                      ValueCase{"metrics: {logEvery: 60}", metricsAddr,
                                ""}));  // others keep theirs

// The intake keys decode like the other integer keys, within their ranges, ends included.
INSTANTIATE_TEST_SUITE_P(
    IntakeKeys, DecodedValue,
    ::testing::Values(ValueCase{"intake: {workers: 0}", workers, "0"},
                      ValueCase{"intake: {workers: 1024}", workers, "1024"},
                      ValueCase{"intake: {workers: 0x10}", workers, "16"},
                      ValueCase{"intake: {workers: 4.9}", workers, "4"},
                      ValueCase{"intake: {queue: 1}", queue, "1"},
                      ValueCase{"intake: {queue: 1048576}", queue, "1048576"},
                      ValueCase{"intake: {queue: 1e3}", queue, "1000"},
                      ValueCase{"intake: {receiveBuffer: 0}", receiveBuffer, "0"},
                      ValueCase{"intake: {receiveBuffer: 536870912}", receiveBuffer, "536870912"},
                      ValueCase{"intake: {workers: 2}", queue, "65536"}));  // others keep theirs

// Retention is read here and not in expectDefaults; its defaults, 30 days and 3 days ahead, are
// checked by the cases below that set some other key.
std::string retentionDays(const YamlConfig& c) { return std::to_string(c.Retention.Days); }
std::string aheadDays(const YamlConfig& c) { return std::to_string(c.Retention.AheadDays); }
// Joins five fields into one text so that a single case compares them together. The separators
// stay even when fields are empty: with the defaults the result is "@", the account host "%", and
// three spaces with nothing between them.
std::string adminAccounts(const YamlConfig& c) {
  return c.Admin.User + "@" + c.Admin.AccountHost + " " + c.Admin.PasswordFile + " " +
         c.Admin.ReadUser + " " + c.Admin.ReadPasswordFile;
}

// The store command's keys: days within their ranges, ends included; the accounts as written.
INSTANTIATE_TEST_SUITE_P(
    AdminKeys, DecodedValue,
    ::testing::Values(ValueCase{"retention: {days: 1}", retentionDays, "1"},
                      ValueCase{"retention: {days: 36500}", retentionDays, "36500"},
                      ValueCase{"retention: {aheadDays: 31}", aheadDays, "31"},
                      ValueCase{"retention: {aheadDays: 7}", retentionDays, "30"},  // defaults
                      ValueCase{"logger: {level: info}", aheadDays, "3"},
                      ValueCase{"logger: {level: info}", adminAccounts, "@%   "},
                      ValueCase{"admin: {user: a, passwordFile: /p, accountHost: 127.0.0.1,"
                                " readUser: r, readPasswordFile: /q}",
                                adminAccounts, "a@127.0.0.1 /p r /q"}));

// A switch takes the YAML 1.2 core schema's booleans.
INSTANTIATE_TEST_SUITE_P(
    Switches, DecodedValue,
    ::testing::Values(ValueCase{"gtp: {reusePort: true}", reusePort, "true"},
                      ValueCase{"gtp: {reusePort: True}", reusePort, "true"},
                      ValueCase{"gtp: {reusePort: TRUE}", reusePort, "true"},
                      ValueCase{"gtp: {reusePort: !!bool true}", reusePort, "true"},
                      ValueCase{"gtp: {reusePort: false}", reusePort, "false"},
                      ValueCase{"gtp: {reusePort: FALSE}", reusePort, "false"},
                      ValueCase{"gtp: {reusePort: ~}", reusePort, "false"},  // keeps its default
                      ValueCase{"gtp: {addr: ':2152'}", reusePort, "false"}));

// Answers "on" or "off", words the decoder itself does not accept for a switch, so an expected
// result cannot be mistaken for the YAML text beside it.
std::string connectionTables(const YamlConfig& c) {
  return c.Http2.ConnectionTables ? "on" : "off";
}
std::string maxConnections(const YamlConfig& c) { return std::to_string(c.Http2.MaxConnections); }
// In the cases below a whole day, 86400 seconds, is the longest value taken, and one second is the
// shortest; zero is refused, as DecodeError shows.
std::string idleSeconds(const YamlConfig& c) {
  return std::to_string(c.Http2.ConnectionIdleSeconds);
}

// The switch takes the booleans of YAML 1.2, the counts their ranges, ends included.
INSTANTIATE_TEST_SUITE_P(
    Http2Keys, DecodedValue,
    ::testing::Values(ValueCase{"http2: {connectionTables: true}", connectionTables, "on"},
                      ValueCase{"http2: {connectionTables: True}", connectionTables, "on"},
                      ValueCase{"http2: {connectionTables: TRUE}", connectionTables, "on"},
                      ValueCase{"http2: {connectionTables: !!bool true}", connectionTables, "on"},
                      ValueCase{"http2: {connectionTables: false}", connectionTables, "off"},
                      ValueCase{"http2: {connectionTables: False}", connectionTables, "off"},
                      ValueCase{"http2: {connectionTables: FALSE}", connectionTables, "off"},
                      ValueCase{"http2: {connectionTables: ~}", connectionTables, "off"},
                      ValueCase{"http2: {maxConnections: 1}", maxConnections, "1"},
                      ValueCase{"http2: {maxConnections: 1048576}", maxConnections, "1048576"},
                      ValueCase{"http2: {connectionIdleSeconds: 1}", idleSeconds, "1"},
                      ValueCase{"http2: {connectionIdleSeconds: 86400}", idleSeconds, "86400"},
                      ValueCase{"http2: {connectionTables: true}", maxConnections, "1024"}));

// Texts that do not decode, and a part of the error text that says why and where.
struct BadCase {
  // A std::string, so it can hold zero bytes. Such a case must pass its length, since building
  // from a plain literal stops at the first zero byte: in the "gtp" case the first line has 15
  // bytes, the zero byte 1 and the rest 12, which makes 28. Changing the text means counting
  // again.
  std::string text;
  // Only a part of the message, found anywhere in it, so a case can fix the line and the reason
  // while leaving the rest of the wording open. An empty text here would match any message.
  std::string error;
};

class DecodeError : public ::testing::TestWithParam<BadCase> {};

// Checks three things for each bad text: the message contains the expected part, it fits on one
// line, and the configuration returned beside the error is still the default one.
TEST_P(DecodeError, NamesTheLine) {
  const DecodeResult result = DecodeConfig(GetParam().text);
  // Must stop the test on failure, because the lines below dereference the error.
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->message().find(GetParam().error), std::string::npos)
      << result.error->message();
  // The parts taken from the input could carry a line break into the message; one line is required
  // so that it can stand as a single failure line.
  EXPECT_EQ(result.error->message().find('\n'), std::string::npos) << "one line";
  expectDefaults(result.config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeError,
    ::testing::Values(
        // not YAML
        BadCase{"logger:\n  file: a: b\n", "yaml: line 2: "},
        BadCase{"gtp: [1,\n", "yaml: line 2: "}, BadCase{"\tlogger: 1\n", "yaml: line 1: "},
        BadCase{"a: \"x\\qy\"\n", "yaml: line 1: invalid escape 'q' in double-quoted string"},
        // an unclosed quote would take in every key after it
        BadCase{"database:\n  name: \"nimbrel\n  host: db\n  port: 3306\n  user: u\n",
                "yaml: line 2: "},
        BadCase{"database:\n  name: \"nimbrel\n    host: db\n",
                "yaml: line 2: double-quoted scalar without closing quote"},
        BadCase{"gtp:\n  addr: 'x\n", "yaml: line 2: "},
        BadCase{"gtp:\n  addr: \"x", "yaml: line 2: "},
        // a last key without its colon
        BadCase{"database:\n  name: nimbrel\n  host\n",
                "yaml: line 3: invalid value after mapping"},
        BadCase{"database:\n  name: nimbrel\n  host", "yaml: line 3: "},
        BadCase{"logger:\n  level: info\nhost\n", "yaml: line 3: "},
        // characters a YAML text may not hold, which would otherwise end or blank the text
        BadCase{std::string("gtp: {addr: a}\n\0database: [\n", 28),
                "yaml: line 2: character \"\\x00\" is not allowed"},
        BadCase{"a: \"x\\\x01y\"\n", "yaml: line 1: character \"\\x01\" is not allowed"},
        BadCase{std::string("\x1d l\0\n\0rn\0:", 10), "line 1: character \"\\x1d\" is not allowed"},
        BadCase{"gtp: {addr: \xff}\n", "yaml: line 1: invalid UTF-8 byte \"\\xff\""},
        // an alias without its anchor, a later document that is not valid
        BadCase{"other: *nowhere\n", "yaml: line 1: unknown anchor \"nowhere\""},
        BadCase{"gtp: {addr: a}\n---\nb: \"x\n", "yaml: line 3: "},
        // a repeated key at any depth, under keys nobody reads too
        BadCase{"gtp: {addr: a}\ngtp: {addr: b}\n", "yaml: line 2: duplicate key"},
        BadCase{"logger:\n  level: info\n  file: x\n  level: debug\n",
                "yaml: line 4: duplicate key"},
        BadCase{"unknown: 1\nunknown: 2\n", "line 2: duplicate key"},
        BadCase{"other:\n  a: 1\n  a: 2\n", "line 3: duplicate key"},
        BadCase{"logger:\n  extra:\n    - {k: 1, k: 2}\n", "line 3: duplicate key"},
        BadCase{"\"gtp\": 1\ngtp: 2\n", "line 2: duplicate key"},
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
        BadCase{"store:\n  connections: '8'\n",
                "line 2: cannot unmarshal quoted \"8\" into store.connections"},
        BadCase{"dissector: {timeout: 30s}", "cannot unmarshal \"30s\" into dissector.timeout"},
        // a switch that is not a plain true or false (YAML 1.1's yes and on are texts in 1.2)
        BadCase{"gtp:\n  reusePort: 'true'\n",
                "line 2: cannot unmarshal quoted \"true\" into gtp.reusePort (true or false)"},
        BadCase{"gtp: {reusePort: yes}", "cannot unmarshal \"yes\" into gtp.reusePort"},
        BadCase{"gtp: {reusePort: on}", "cannot unmarshal \"on\" into gtp.reusePort"},
        BadCase{"gtp: {reusePort: 1}", "cannot unmarshal \"1\" into gtp.reusePort"},
        BadCase{"gtp: {reusePort: [true]}", "cannot unmarshal a sequence into gtp.reusePort"},
        BadCase{"gtp: {reusePort: !!str true}", "into gtp.reusePort"},
        // a count or time limit outside what works: a timeout cast to milliseconds, a batch
        // held for a day or never full
        BadCase{"store:\n  connections: 0\n",
                "yaml: line 2: store.connections must be between 1 and 1024, not 0"},
        BadCase{"store: {connections: -4}", "store.connections must be between 1 and 1024, not -4"},
        BadCase{"store: {connections: 0.9}", "store.connections must be between 1 and 1024, not 0"},
        BadCase{"store: {connections: 1025}", "store.connections must be between 1 and 1024"},
        BadCase{"store: {batchRows: 0}", "store.batchRows must be between 1 and 10000, not 0"},
        BadCase{"store: {batchRows: 9223372036854775807}", "store.batchRows must be between"},
        BadCase{"store: {batchMillis: -1}",
                "store.batchMillis must be between 0 and 60000, not -1"},
        BadCase{"store: {batchMillis: 86400000}", "store.batchMillis must be between 0 and 60000"},
        BadCase{"store: {spoolBytes: 0}",
                "store.spoolBytes must be between 1 and 1099511627776, not 0"},
        BadCase{"store: {spoolBytes: 1099511627777}", "store.spoolBytes must be between"},
        BadCase{"dissector:\n  timeout: 0\n",
                "yaml: line 2: dissector.timeout must be between 1 and 3600, not 0"},
        BadCase{"dissector: {timeout: -30}",
                "dissector.timeout must be between 1 and 3600, not -30"},
        BadCase{"dissector: {timeout: 115964117}", "dissector.timeout must be between 1 and 3600"},
        BadCase{"intake:\n  workers: \"4\"\n",
                "line 2: cannot unmarshal quoted \"4\" into intake.workers (integer)"},
        BadCase{"intake: {queue: many}", "cannot unmarshal \"many\" into intake.queue"},
        // an intake key outside its range
        BadCase{"intake:\n  workers: 1025\n",
                "yaml: line 2: intake.workers must be between 0 and 1024, not 1025"},
        BadCase{"intake: {workers: -1}", "intake.workers must be between 0 and 1024, not -1"},
        BadCase{"intake: {queue: 0}", "intake.queue must be between 1 and 1048576, not 0"},
        BadCase{"intake: {queue: 1048577}", "intake.queue must be between 1 and 1048576"},
        BadCase{"intake: {receiveBuffer: -4096}",
                "intake.receiveBuffer must be between 0 and 536870912, not -4096"},
        BadCase{"intake: {receiveBuffer: 536870913}", "intake.receiveBuffer must be between"},
        BadCase{"intake:\n  queue: 8\n  queue: 9\n", "yaml: line 3: duplicate key"},
        // capture files kept for a negative time or longer than a week
        BadCase{"dissector:\n  keepSeconds: -1\n",
                "yaml: line 2: dissector.keepSeconds must be between 0 and 604800, not -1"},
        BadCase{"dissector: {keepSeconds: 604801}", "dissector.keepSeconds must be between"},
        // a switch given anything but a YAML 1.2 boolean
        BadCase{
            "http2:\n  connectionTables: yes\n",
            "yaml: line 2: cannot unmarshal \"yes\" into http2.connectionTables (true or false)"},
        BadCase{"http2: {connectionTables: on}",
                "cannot unmarshal \"on\" into http2.connectionTables"},
        BadCase{"http2: {connectionTables: 1}",
                "cannot unmarshal \"1\" into http2.connectionTables"},
        BadCase{"http2: {connectionTables: \"true\"}",
                "cannot unmarshal quoted \"true\" into http2.connectionTables (true or false)"},
        BadCase{"http2: {connectionTables: tRUE}", "into http2.connectionTables"},
        BadCase{"http2: {connectionTables: !!str true}", "into http2.connectionTables"},
        BadCase{"http2: {connectionTables: [true]}",
                "cannot unmarshal a sequence into http2.connectionTables (true or false)"},
        BadCase{"http2: {maxConnections: 0}",
                "http2.maxConnections must be between 1 and 1048576, not 0"},
        BadCase{"http2: {maxConnections: 1048577}", "http2.maxConnections must be between 1 and"},
        BadCase{"http2: {connectionIdleSeconds: 0}",
                "http2.connectionIdleSeconds must be between 1 and 86400, not 0"},
        BadCase{"http2: {connectionIdleSeconds: 86401}",
                "http2.connectionIdleSeconds must be between"},
        BadCase{"http2: {connectionIdleSeconds: 10m}",
                "cannot unmarshal \"10m\" into http2.connectionIdleSeconds (integer)"},
        // retention outside its range: today's partition is never old enough to drop
        BadCase{"retention: {days: 0}", "retention.days must be between 1 and 36500, not 0"},
        BadCase{"retention: {aheadDays: 0}", "retention.aheadDays must be between 1 and 31, not 0"},
        BadCase{"retention: {days: '30'}", "cannot unmarshal quoted \"30\" into retention.days"},
        BadCase{"admin: {user: [a]}", "cannot unmarshal a sequence into admin.user"},
        // a metrics key outside its range or of the wrong kind
        BadCase{"metrics:\n  logEvery: -1\n",
                "yaml: line 2: metrics.logEvery must be between 0 and 86400, not -1"},
        BadCase{"metrics: {logEvery: 86401}", "metrics.logEvery must be between 0 and 86400"},
        BadCase{"metrics: {logEvery: 10s}", "cannot unmarshal \"10s\" into metrics.logEvery"},
        BadCase{"metrics:\n  addr: [127.0.0.1, 9464]\n",
                "line 2: cannot unmarshal a sequence into metrics.addr"},
        // a text key given a collection
        BadCase{"database:\n  port: [3306]\n",
                "line 2: cannot unmarshal a sequence into database.port"},
        BadCase{"gtp:\n  addr: {host: x}\n", "line 2: cannot unmarshal a mapping into gtp.addr"},
        // a section or the document that is not a mapping
        BadCase{"logger: debug\n", "line 1: cannot unmarshal \"debug\" into logger (mapping)"},
        BadCase{"\ngtp: [a]\n", "line 2: cannot unmarshal a sequence into gtp"},
        BadCase{"intake: 4\n", "line 1: cannot unmarshal \"4\" into intake (mapping)"},
        BadCase{"just text\n", "cannot unmarshal \"just text\" into the configuration"},
        BadCase{"- a\n- b\n", "cannot unmarshal a sequence into the configuration"}));

// Giving one key of a section must not reset its neighbours: the section is filled in over the
// defaults, not replaced as a whole.
TEST(DecodeConfig, KeepsDefaultsBesideGivenKeys) {
  const DecodeResult result = DecodeConfig("database:\n  user: u\n");
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.config.Database.User, "u");
  EXPECT_EQ(result.config.Database.Type, "mysql");
  EXPECT_EQ(result.config.Database.ConnParam, kDefaultConnParam);
}

// GoogleTest builds a new fixture object for each test, so each one has its own dir_ and files of
// the same name do not meet.
class ConfigFile : public ::testing::Test {
 protected:
  // Returns the full path so that the call can stand directly as the argument of LoadConfigFile.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    // The stream is a temporary and is destroyed at the end of this statement, which flushes and
    // closes the file. A named stream would still be open at the return, and its text might not
    // have reached the file before the loader reads it.
    std::ofstream(path) << text;
    return path;
  }
  // A type of the project's own testing namespace, which is found before GoogleTest's; the latter
  // is written ::testing throughout, and its TempDir is a function. Dropping or adding the leading
  // colons changes which one is meant.
  testing::TempDir dir_;
};

TEST_F(ConfigFile, LoadsAFile) {
  const LoadResult result = LoadConfigFile(write("c.yaml", "gtp:\n  addr: 127.0.0.1:9\n"));
  // Success is status 0 together with an empty failure line; the failure cases below check both as
  // well.
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.failureLine, "");
  EXPECT_EQ(result.config.Gtp.Addr, "127.0.0.1:9");
}

// An empty file is a valid configuration and not a read failure, in line with the empty text in
// DefaultsStand.
TEST_F(ConfigFile, AnEmptyFileGivesTheDefaults) {
  const LoadResult result = LoadConfigFile(write("empty.yaml", ""));
  EXPECT_EQ(result.exitStatus, 0);
  expectDefaults(result.config);
}

TEST_F(ConfigFile, AMissingFileGivesStatusTwoWithTheOperationPathAndReason) {
  // Only the name is formed; nothing creates the file, so opening it is the step that fails.
  const std::string path = dir_ / "missing.yaml";
  const LoadResult result = LoadConfigFile(path);
  EXPECT_EQ(result.exitStatus, 2);
  // The whole line is compared: a fixed beginning, the operation, the path as it was passed in,
  // and the reason in lower case.
  EXPECT_EQ(result.failureLine,
            "Read yaml config file error: open " + path + ": no such file or directory");
}

TEST_F(ConfigFile, ADirectoryCannotBeRead) {
  // On Linux a directory can be opened for reading and the failure comes with the first read. The
  // expected line therefore says "read" where the missing file says "open", with the same status
  // 2.
  const LoadResult result = LoadConfigFile(dir_.path());
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.failureLine,
            "Read yaml config file error: read " + dir_.path() + ": is a directory");
}

TEST_F(ConfigFile, BadYamlGivesStatusThree) {
  // The file can be read but its content does not decode: a quoted "1" is no integer. Status 3
  // keeps this apart from status 2 for a file that cannot be read.
  const LoadResult result = LoadConfigFile(write("bad.yaml", "logger:\n  duration: \"1\"\n"));
  EXPECT_EQ(result.exitStatus, 3);
  // rfind with position 0 tests the beginning only: the prefix the loader adds, then the decoder's
  // message with its line. The rest of that message is covered by the DecodeError cases.
  EXPECT_EQ(result.failureLine.rfind("Unmarshal error: yaml: line 2: ", 0), 0u)
      << result.failureLine;
}

struct LevelCase {
  std::string text;
  // The cases give plain numbers, from 0 for trace to 6 for off, so the numeric order of the
  // levels is fixed here and not just their names.
  log::LogLevel level;
};

class LogLevelOf : public ::testing::TestWithParam<LevelCase> {};

// Sets the text directly on a default YamlConfig without any YAML, so bytes that DecodeConfig
// refuses, such as \xff, can still be tried on GetLogLevel.
TEST_P(LogLevelOf, Text) {
  YamlConfig config;
  config.Logger.Level = GetParam().text;
  EXPECT_EQ(GetLogLevel(config), GetParam().level) << GetParam().text;
}

// Case is ignored, and the whole text has to match: a space at either end, "warning" or the digit
// "2" is unknown. Unknown texts, the empty one included, give 1, the same as debug. Lowering
// follows Unicode, not just ASCII: the bytes c4 b0 are U+0130, which becomes "i", so the text
// reads "info" and gives 2, while the dotless i, c4 b1, stays as it is and gives 1.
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
