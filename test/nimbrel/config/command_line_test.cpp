#include "nimbrel/config/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/support/startup_texts.h"

namespace nimbrel::config {
namespace {

// The usage text for the program path "nimbrel", byte for byte.
const std::string kUsage = testing::ExpectedUsage("nimbrel");

CommandLine parse(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "nimbrel");
  return ParseCommandLine(rest);
}

TEST(UsageText, IsTheNineLinesWithTheProgramPathUnchanged) {
  EXPECT_EQ(usageText("nimbrel"), kUsage);
  const std::string other = usageText("./build/nimbrel/nimbrel x");
  EXPECT_EQ(other.substr(0, other.find('\n')), "Usage of ./build/nimbrel/nimbrel x:");
}

// Arguments that lead on to the configuration file, and the path it is read from.
struct PathCase {
  std::vector<std::string> args;
  std::string path;
};

class ConfigPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ConfigPath, IsTakenFromTheArguments) {
  const CommandLine result = parse(GetParam().args);
  EXPECT_FALSE(result.exitStatus.has_value());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.configPath, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPath,
    ::testing::Values(
        PathCase{{}, "./etc/nimbrelconf.yaml"},            // the default
        PathCase{{"-c", "a.yaml"}, "a.yaml"},              // value as the next argument
        PathCase{{"-c=a.yaml"}, "a.yaml"},                 // value joined with "="
        PathCase{{"--c", "a.yaml"}, "a.yaml"},             // two dashes
        PathCase{{"--c=a=b"}, "a=b"},                      // only the first "=" splits
        PathCase{{"-c="}, ""},                             // an empty value is a value
        PathCase{{"-c", "-v"}, "-v"},                      // the next argument, whatever it is
        PathCase{{"-c", "a", "-c", "b"}, "b"},             // last value wins
        PathCase{{"x", "-v"}, "./etc/nimbrelconf.yaml"},   // stops at a non-option
        PathCase{{"-", "-v"}, "./etc/nimbrelconf.yaml"},   // stops at a lone dash
        PathCase{{"--", "-v"}, "./etc/nimbrelconf.yaml"},  // "--" ends the options
        PathCase{{"-c", "a", "--", "-x"}, "a"},            // nothing after "--" is parsed
        PathCase{{"-version=false"}, "./etc/nimbrelconf.yaml"},      // a cleared switch
        PathCase{{"-v", "-v=0", "-h=F"}, "./etc/nimbrelconf.yaml"},  // last value wins
        PathCase{{"-help=False", "-version=f", "-h=FALSE"}, "./etc/nimbrelconf.yaml"}));

TEST(CommandLineVersion, IsWrittenToStandardOutputWithStatusZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v"},
           {"-version"},
           {"--version"},
           {"-v=true"},
           {"-version=1"},
           {"-v=T"},
           {"-v", "-h"},
           {"-help", "--v=TRUE"},
           {"-c", "missing.yaml", "-v"},
           {"-v", "false"}}) {  // a switch takes no separate argument
    const CommandLine result = parse(args);
    ASSERT_TRUE(result.exitStatus.has_value()) << args[0];
    EXPECT_EQ(*result.exitStatus, 0);
    EXPECT_EQ(result.out, testing::ExpectedVersionText());
    EXPECT_EQ(result.err, "");
  }
}

TEST(CommandLineHelp, WritesTheUsageToStandardErrorWithStatusZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-h=t"}, {"-v=false", "-h"}}) {
    const CommandLine result = parse(args);
    ASSERT_TRUE(result.exitStatus.has_value()) << args[0];
    EXPECT_EQ(*result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kUsage);
  }
}

// An option error: its message line, then the usage text, on standard error with status 2.
struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
};

class CommandLineError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineError, WritesMessageAndUsageWithStatusTwo) {
  const CommandLine result = parse(GetParam().args);
  ASSERT_TRUE(result.exitStatus.has_value());
  EXPECT_EQ(*result.exitStatus, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, GetParam().message + "\n" + kUsage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineError,
    ::testing::Values(
        ErrorCase{{"-x"}, "flag provided but not defined: -x"},
        ErrorCase{{"--x=1"}, "flag provided but not defined: -x"},  // named without dashes
        ErrorCase{{"-C"}, "flag provided but not defined: -C"},     // names are case-sensitive
        ErrorCase{{"-v", "-x", "-h"}, "flag provided but not defined: -x"},  // before -v acts
        ErrorCase{{"-c"}, "flag needs an argument: -c"},
        ErrorCase{{"-v", "--c"}, "flag needs an argument: -c"},
        ErrorCase{{"-v=yes"}, "invalid boolean value \"yes\" for -v: parse error"},
        ErrorCase{{"-version="}, "invalid boolean value \"\" for -version: parse error"},
        ErrorCase{{"-h=tRUE"}, "invalid boolean value \"tRUE\" for -h: parse error"},
        // The value is quoted with its controls and stray bytes escaped.
        ErrorCase{{"-v=a\"b\\\n\t\x01\x7f\xff"},
                  "invalid boolean value \"a\\\"b\\\\\\n\\t\\x01\\x7f\\xff\" for -v: parse error"},
        ErrorCase{{"---v"}, "bad flag syntax: ---v"}, ErrorCase{{"-=v"}, "bad flag syntax: -=v"},
        ErrorCase{{"--=x"}, "bad flag syntax: --=x"},
        ErrorCase{{"-c", "a", "---"}, "bad flag syntax: ---"}));

TEST(CommandLine, UsesTheProgramPathOfTheFirstArgument) {
  const CommandLine result = ParseCommandLine(std::vector<std::string>{"/opt/bin/nimbrel", "-h"});
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "Usage of /opt/bin/nimbrel:");
  // An empty argument vector is still handled.
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{}).configPath, "./etc/nimbrelconf.yaml");
}

// The trace browser parses the same options with a default path of its own, which its help and
// its option errors name.
TEST(CommandLine, AnotherProgramsDefaultPathIsUsedAndShown) {
  const std::string path = "./etc/nimbrel-web.yaml";
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"nimbrel-web"}, path).configPath, path);
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"nimbrel-web", "-c", "a"}, path).configPath,
            "a");
  for (const char* arg : {"-h", "-x"}) {
    const CommandLine result = ParseCommandLine(std::vector<std::string>{"nimbrel-web", arg}, path);
    EXPECT_NE(result.err.find("(default \"./etc/nimbrel-web.yaml\")"), std::string::npos) << arg;
    EXPECT_EQ(result.err.find("nimbrelconf"), std::string::npos) << arg;
  }
}

}  // namespace
}  // namespace nimbrel::config
