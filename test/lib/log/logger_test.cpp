#include "lib/log/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "lib/log/byte_list.h"
#include "test/support/captured_log.h"

namespace nimbrel::log {
namespace {

using ::testing::ElementsAre;

TEST(LoggerTest, LineLayoutHasPrefixDateTimeAndCallersPosition) {
  testing::CapturedLog captured;
  const int line = __LINE__ + 1;
  Debugf("ext info {} {}", ByteList{std::vector<std::uint8_t>{1, 2, 255}}, 7);
  auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 1u);
  std::regex layout(R"(\[zelm:nimbrel\] \[debug\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )"
                    R"(logger_test\.cpp:(\d+): ext info \[1 2 255\] 7\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, layout)) << lines[0];
  EXPECT_EQ(std::stoi(match[1]), line);
}

TEST(LoggerTest, PrintStyleJoinsWithBlanksAndEndsWithLineFeed) {
  testing::CapturedLog captured;
  Error("Failed to ResolveUDPAddr:", nimbrel::Error("lookup nowhere: no such host"));
  Debug("a", "b", 3);
  Debugf("HTTP {} {} {}\n", 1, 2, 3);
  Infof("no line feed");
  EXPECT_THAT(captured.Messages(),
              ElementsAre("error|Failed to ResolveUDPAddr: lookup nowhere: no such host",
                          "debug|a b 3", "debug|HTTP 1 2 3", "info|no line feed"));
  for (const auto& l : captured.Lines()) EXPECT_EQ(l.find('\n'), l.size() - 1) << l;
}

}  // namespace
}  // namespace nimbrel::log
