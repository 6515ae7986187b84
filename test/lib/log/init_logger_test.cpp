/*
 * Runs InitLogger against a temporary folder, then logs through the global functions and reads
 * back what reached the disk. Each case sets a level and a rotation period, which decide the
 * messages that get through and the date digits in the file name. A separate test checks that a
 * bad file name leaves the earlier logger in force.
 */
#include "lib/log/init_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "lib/log/logger.h"
#include "test/support/captured_log.h"
#include "test/support/test_env.h"

namespace nimbrel::log {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The log files (not the link) in folder, by name.
std::vector<fs::path> logFiles(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The link has the configured name and points to a log file, so counting it would list that
    // file twice.
    if (!fs::is_symlink(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One level and period with what they should produce. Period 1 expects ten digits in the file
// name, periods 24 and 0 expect eight.
struct SetUpCase {
  LogLevel level;
  std::int64_t period;
  const char* setUpTail;    // the logger set-up line after "logFile=<file>, "
  const char* namePattern;  // regex for the one log file's name, "" when nothing is written
  std::vector<std::string> messages;
};

class InitLoggerTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(InitLoggerTest, WritesTheSetUpLineAndLogsIntoRotatingFiles) {
  const SetUpCase& c = GetParam();
  testing::TempDir dir;
  const std::string file = dir / "nimbrel.log";

  ::testing::internal::CaptureStdout();
  MaybeError failed = InitLogger(file, c.period, 7, "zelm:nimbrel", c.level);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed.has_value()) << failed->message();
  EXPECT_EQ(out, "logFile=" + file + ", " + c.setUpTail + "\n");
  // The file appears with the first message written, so this check must come before the calls
  // below.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "set-up touches no log file";

  // The text ends in a line feed of its own. The line checks below would fail on an empty line, so
  // the logger must not add a second one.
  Debugf("ZELM nimbrel version: {}\n", "1.0");
  Infof("========================= ZELM nimbrel startup =========================");
  Error("Failed to ResolveUDPAddr:", nimbrel::Error("no such host"));

  const auto files = logFiles(dir.path());
  // With logging off, neither a file nor the link may appear.
  if (c.messages.empty()) {
    EXPECT_TRUE(fs::is_empty(dir.path()));
    return;
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(c.namePattern)))
      << files[0];
  // The configured path itself is a link to the dated file.
  EXPECT_EQ(fs::read_symlink(file).string(), files[0].string());
  std::istringstream content(testing::ReadText(files[0]));
  std::vector<std::string> messages;
  for (std::string line; std::getline(content, line);) {
    EXPECT_THAT(line, ::testing::StartsWith("[zelm:nimbrel] ["));
    // Cuts off the part that varies, such as the time, and keeps the text from the source file
    // name on. The line number after it is skipped by comparing only the end.
    messages.push_back(line.substr(line.find("init_logger_test.cpp:")));
  }
  ASSERT_EQ(messages.size(), c.messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_THAT(messages[i], ::testing::EndsWith(c.messages[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, InitLoggerTest,
    ::testing::Values(
        SetUpCase{kDebug,
                  24,
                  "period=24, count=7, prefix=zelm:nimbrel, logLevel=debug",
                  R"(nimbrel\.log-\d{8})",
                  {": ZELM nimbrel version: 1.0",
                   ": ========================= ZELM nimbrel startup =========================",
                   ": Failed to ResolveUDPAddr: no such host"}},
        SetUpCase{kError,
                  1,
                  "period=1, count=7, prefix=zelm:nimbrel, logLevel=error",
                  R"(nimbrel\.log-\d{10})",
                  {": Failed to ResolveUDPAddr: no such host"}},
        SetUpCase{kInfo,
                  0,
                  "period=0, count=7, prefix=zelm:nimbrel, logLevel=info",
                  R"(nimbrel\.log-\d{8})",
                  {": ========================= ZELM nimbrel startup =========================",
                   ": Failed to ResolveUDPAddr: no such host"}},
        SetUpCase{kOff, 24, "period=24, count=7, prefix=zelm:nimbrel, logLevel=off", "", {}}),
    [](const auto& info) { return std::string(LevelName(info.param.level)); });

TEST(InitLoggerFailureTest, InvalidConversionFailsBeforeAnythingIsSetUp) {
  // Installs a logger at kWarn first, so that the level check at the end can tell whether the
  // failed call, which asks for kDebug, changed anything.
  testing::CapturedLog previous(kWarn);
  testing::TempDir dir;
  ::testing::internal::CaptureStdout();
  MaybeError failed = InitLogger(dir / "nimbrel-%M.log", 24, 7, "zelm:nimbrel", kDebug);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(failed.has_value());
  EXPECT_THAT(failed->message(), HasSubstr("\"%M\""));
  EXPECT_EQ(GetLevel(), kWarn);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace nimbrel::log
