/*
 * Checks the logging functions end to end: the tests log through free functions such as Debug and
 * Errorf and then compare what arrived. A CapturedLog has to stand before a test's first logging
 * call, since it supplies the lines and messages read afterwards; one test installs a LineSink
 * instead to see the raw output. Probe and its formatter turn the act of formatting into a count
 * or an exception, which shows whether a message was formatted at all and what becomes of one that
 * fails.
 */
#include "lib/log/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "lib/log/byte_list.h"
#include "test/support/captured_log.h"

namespace nimbrel::log {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Keeps whole lines, as a log file would receive them.
class LineSink : public Writer {
 public:
  WriteResult Write(std::string_view bytes) override {
    // The view may not outlive the call, so the bytes are copied. Each Write call becomes one
    // element, which lets a test see where one write ends.
    lines.emplace_back(bytes);
    return {bytes.size(), std::nullopt};
  }
  std::vector<std::string> lines;
};

// A value that counts how often it is formatted, or throws when it is.
struct Probe {
  // Not owned: the counter belongs to the test and must outlive the probe.
  int* formatted;
  bool fail = false;
};

}  // namespace
}  // namespace nimbrel::log

// A specialization has to be declared in a scope that encloses the template, so the test's own
// namespaces are closed above and opened again below.
template <>
struct fmt::formatter<nimbrel::log::Probe> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const nimbrel::log::Probe& probe, FormatContext& ctx) const {
    // Counted before the throw, so a failing probe still shows that formatting was tried.
    ++*probe.formatted;
    if (probe.fail) throw std::runtime_error("cannot format");
    return fmt::formatter<std::string_view>::format("probe", ctx);
  }
};

namespace nimbrel::log {
namespace {

TEST(LoggerTest, LineLayoutHasPrefixDateTimeAndCallersPosition) {
  testing::CapturedLog captured;
  // The + 1 is right only while the logging call starts on the very next line.
  const int formatLine = __LINE__ + 1;
  Debugf("ext info {} {}", ByteList{std::vector<std::uint8_t>{1, 2, 255}}, 7);
  const int printLine = __LINE__ + 1;
  Error("no extension", 3);
  // Kept in a variable because match holds iterators into these strings.
  auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::regex layout(R"(\[zelm:nimbrel\] \[(debug|error)\] \d{4}/\d{2}/\d{2} )"
                    R"(\d{2}:\d{2}:\d{2}\.\d{6} logger_test\.cpp:(\d+): ([^\n]*)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, layout)) << lines[0];
  EXPECT_EQ(std::stoi(match[2]), formatLine);
  EXPECT_EQ(match[3], "ext info [1 2 255] 7");
  ASSERT_TRUE(std::regex_match(lines[1], match, layout)) << lines[1];
  EXPECT_EQ(std::stoi(match[2]), printLine);
  EXPECT_EQ(match[3], "no extension 3");
}

TEST(LoggerTest, PrintStyleJoinsWithBlanksAndEndsWithLineFeed) {
  testing::CapturedLog captured;
  Error("Failed to ResolveUDPAddr:", nimbrel::Error("lookup nowhere: no such host"));
  Debug("a", "b", 3);
  // The format brings a line feed of its own, and the check at the end shows that no second one is
  // added.
  Debugf("HTTP {} {} {}\n", 1, 2, 3);
  Infof("no line feed");
  Infof("");
  EXPECT_THAT(captured.Messages(),
              ElementsAre("error|Failed to ResolveUDPAddr: lookup nowhere: no such host",
                          "debug|a b 3", "debug|HTTP 1 2 3", "info|no line feed", "info|"));
  for (const auto& l : captured.Lines()) EXPECT_EQ(l.find('\n'), l.size() - 1) << l;
}

TEST(LoggerTest, InnerLineFeedsAreKeptAndOnlyTheFirstLineHasAHeader) {
  testing::CapturedLog captured;
  // The text has its own final line feed and print style adds another, hence the two at the end of
  // the expected line.
  Debug("combined out:", std::string("<pdml>\n  <packet/>\n</pdml>\n"));
  auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(": combined out: <pdml>\n  <packet/>\n</pdml>\n\n"));
}

// A lone named value in a nested block is a logging call, not the declaration of a variable.
TEST(LoggerTest, SingleNamedValueIsLogged) {
  testing::CapturedLog captured;
  const nimbrel::Error err("lookup nowhere: no such host");
  const std::string text = "plain text";
  // Inside this block a declaration could shadow the outer name and still compile, so the captured
  // messages are what proves that a call was made.
  if (!err.message().empty()) {
    Error(err);
    Debug(text);
  }
  EXPECT_THAT(captured.Messages(),
              ElementsAre("error|lookup nowhere: no such host", "debug|plain text"));
}

struct LevelCase {
  LogLevel level;
  const char* name;
  // Expected messages in call order, as level, bar and text; empty when nothing may pass.
  std::vector<std::string> written;
};

class LevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelTest, WritesOnlyMessagesAtOrAboveTheLevel) {
  const LevelCase& c = GetParam();
  testing::CapturedLog captured(c.level);
  Trace("t");
  Tracef("tf");
  Debug("d");
  Debugf("df");
  Info("i");
  Infof("if");
  Warn("w");
  Warnf("wf");
  Error("e");
  Errorf("ef");
  Fatal("f");
  Fatalf("ff");
  EXPECT_THAT(captured.Messages(), ElementsAreArray(c.written));
  EXPECT_EQ(GetLevel(), c.level);
  EXPECT_EQ(GetLevelString(), c.name);
}

// Each level drops the two messages of the level below it: twelve at trace, ten at debug, down to
// two at fatal and none at off.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelTest,
    ::testing::Values(
        LevelCase{kTrace,
                  "trace",
                  {"trace|t", "trace|tf", "debug|d", "debug|df", "info|i", "info|if", "warn|w",
                   "warn|wf", "error|e", "error|ef", "fatal|f", "fatal|ff"}},
        LevelCase{kDebug,
                  "debug",
                  {"debug|d", "debug|df", "info|i", "info|if", "warn|w", "warn|wf", "error|e",
                   "error|ef", "fatal|f", "fatal|ff"}},
        LevelCase{kInfo,
                  "info",
                  {"info|i", "info|if", "warn|w", "warn|wf", "error|e", "error|ef", "fatal|f",
                   "fatal|ff"}},
        LevelCase{
            kWarn, "warn", {"warn|w", "warn|wf", "error|e", "error|ef", "fatal|f", "fatal|ff"}},
        LevelCase{kError, "error", {"error|e", "error|ef", "fatal|f", "fatal|ff"}},
        LevelCase{kFatal, "fatal", {"fatal|f", "fatal|ff"}}, LevelCase{kOff, "off", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoggerTest, LevelPrefixesArePaddedToFiveCharacters) {
  auto sink = std::make_shared<LineSink>();
  // With flags 0 the header has no date, time or position, so whole lines can be compared exactly.
  InstallLogger(NewDovrLogger3(sink, "zelm:nimbrel", 0, kTrace));
  Trace("m");
  Debug("m");
  Info("m");
  Warn("m");
  Error("m");
  Fatal("m");
  EXPECT_THAT(sink->lines, ElementsAre("[zelm:nimbrel] [trace] m\n", "[zelm:nimbrel] [debug] m\n",
                                       "[zelm:nimbrel] [info ] m\n", "[zelm:nimbrel] [warn ] m\n",
                                       "[zelm:nimbrel] [error] m\n", "[zelm:nimbrel] [fatal] m\n"));
}

TEST(LoggerTest, SuppressedMessageIsNeverFormatted) {
  testing::CapturedLog captured(kInfo);
  int formatted = 0;
  Debug("value", Probe{&formatted});
  Debug(Probe{&formatted});
  Debugf("value {}", Probe{&formatted});
  EXPECT_EQ(formatted, 0);
  Infof("value {}", Probe{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_THAT(captured.Messages(), ElementsAre("info|value probe"));
}

TEST(LoggerTest, FailingFormatLosesTheLineWithoutThrowing) {
  testing::CapturedLog captured;
  int formatted = 0;
  EXPECT_NO_THROW(Error("value", Probe{&formatted, true}));
  EXPECT_NO_THROW(Errorf("value {}", Probe{&formatted, true}));
  // One attempt from each call: both got as far as formatting, so the empty log comes from the
  // exception and not from the level.
  EXPECT_EQ(formatted, 2);
  EXPECT_THAT(captured.Messages(), IsEmpty());
}

}  // namespace
}  // namespace nimbrel::log
