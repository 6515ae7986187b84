// The tracegen command line: values, defaults, and the lines it refuses.
#include "tools/tracegen/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimbrel::tracegen {
namespace {

using ::testing::HasSubstr;

// Taking a vector lets each test write its arguments as a braced list. The views point into string
// literals, so they stay valid after the call.
ParsedOptions parse(std::vector<std::string_view> arguments) { return parseOptions(arguments); }

// Mixes the two ways to give a value, "--teid=4294967295" and "--imsi 20893", and includes the
// largest TEID that is accepted.
TEST(TracegenOptions, ReadsEveryOption) {
  const ParsedOptions parsed = parse({"--to",
                                      "[::1]:3000",
                                      "--teid=4294967295",
                                      "--imsi",
                                      "20893",
                                      "--if-type",
                                      "2",
                                      "--msg-type=17",
                                      "--direction",
                                      "1",
                                      "--timestamp",
                                      "5",
                                      "--sample",
                                      "pfcp,http2-data",
                                      "--pcap",
                                      "a.pcap",
                                      "--sample=ngap",
                                      "--count",
                                      "3",
                                      "--rate",
                                      "2.5",
                                      "--increment-timestamp",
                                      "--quiet"});
  ASSERT_FALSE(parsed.error) << parsed.error->message();
  const Options& o = parsed.options;
  EXPECT_EQ(o.to, "[::1]:3000");
  EXPECT_EQ(o.teid, 4294967295u);
  // The option holds the IMSI in the form that imsiField makes, so the expected text goes through
  // the same function.
  EXPECT_EQ(o.imsi, imsiField("20893"));
  EXPECT_EQ(o.ifType, 2);
  EXPECT_EQ(o.msgType, 17);
  EXPECT_EQ(o.direction, 1);
  EXPECT_EQ(o.timestamp, 5);
  // Sources add up in command-line order across both options: "pfcp,http2-data" gives the first
  // two, the capture file the third and the later "--sample=ngap" the fourth.
  ASSERT_EQ(o.sources.size(), 4u);
  EXPECT_EQ(o.sources[0].sample, Sample::kPfcp);
  EXPECT_EQ(o.sources[1].sample, Sample::kHttp2Data);
  // A source from a capture file has a path and no sample.
  EXPECT_EQ(o.sources[2].sample, std::nullopt);
  EXPECT_EQ(o.sources[2].pcapPath, "a.pcap");
  EXPECT_EQ(o.sources[3].sample, Sample::kNgap);
  EXPECT_EQ(o.count, 3u);
  EXPECT_EQ(o.rate, 2.5);
  EXPECT_TRUE(o.incrementTimestamp);
  EXPECT_TRUE(o.quiet);
}

TEST(TracegenOptions, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* message;
  };
  // Nearly all the lines name a valid sample, so that the error comes from the argument under test
  // and not from having nothing to send. Several values lie one step past a limit: 4294967296 is
  // 2^32, 256 is one more than a byte holds, the IMSI has 16 digits, and 9223372036854775808 is
  // 2^63. 72057594037927936 is 2^56, refused here only because a direction is given too. In
  // "ngap," the comma leaves an empty second name, which is an error and is not dropped.
  const Case cases[] = {
      {{}, "nothing to send"},
      {{"--sample", "sctp"}, "unknown sample \"sctp\""},
      {{"--sample", "ngap,"}, "unknown sample \"\""},
      {{"--sample", "ngap", "--teid", "-1"}, "--teid wants an integer from 0 to 4294967295"},
      {{"--sample", "ngap", "--teid", "4294967296"}, "--teid"},
      {{"--sample", "ngap", "--if-type", "256"}, "--if-type wants an integer from 0 to 255"},
      {{"--sample", "ngap", "--msg-type", "7x"}, "--msg-type"},
      {{"--sample", "ngap", "--imsi", "2089300000000012"}, "--imsi holds at most 15 bytes"},
      {{"--sample", "ngap", "--count", "0"}, "--count"},
      {{"--sample", "ngap", "--rate", "-1"}, "--rate"},
      {{"--sample", "ngap", "--rate", "fast"}, "--rate"},
      {{"--sample", "ngap", "--timestamp", "9223372036854775808"}, "--timestamp"},
      {{"--sample", "ngap", "--direction", "1", "--timestamp", "72057594037927936"}, "below 2^56"},
      {{"--sample", "ngap", "--direction", "1", "--timestamp", "-1"}, "below 2^56"},
      {{"--sample"}, "--sample needs a value"},
      {{"--sample", "ngap", "--quiet=1"}, "--quiet takes no value"},
      {{"--sample", "ngap", "--colour", "red"}, "unknown option --colour"},
      {{"--sample", "ngap", "extra"}, "unexpected argument \"extra\""},
      {{"-sample", "ngap"}, "unexpected argument \"-sample\""},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = parse(c.arguments);
    // Stops the test at the first line that is wrongly accepted, since the next check reads the
    // error's message.
    ASSERT_TRUE(parsed.error) << c.message;
    EXPECT_THAT(parsed.error->message(), HasSubstr(c.message));
  }
}

// The same line without --help would be refused with "nothing to send", so help has to lift the
// need for a source.
TEST(TracegenOptions, HelpNeedsNothingElse) {
  const ParsedOptions parsed = parse({"--help"});
  EXPECT_FALSE(parsed.error);
  EXPECT_TRUE(parsed.options.help);
}

// The timestamp field starts at the direction byte; the options decide what goes in each part.
TEST(TracegenOptions, FirstTimestamp) {
  // The clock is passed in as a plain number, which keeps the expected values fixed. It is below
  // 2^56, so it leaves the top byte free for the direction.
  const std::uint64_t now = 1700000000123456;
  struct Case {
    std::vector<std::string_view> arguments;
    std::int64_t expected;
  };
  // With a direction, the top 8 bits hold it and the low 56 the time: 255 and 7 give
  // 0xFF00000000000007, which is negative as a signed number. Without one, --timestamp fills all
  // 64 bits, so -5 is allowed, and 2^56 gives the same field as direction 1 with time 0.
  const Case cases[] = {
      {{}, 1700000000123456},  // now, direction 0
      {{"--direction", "2"}, (std::int64_t{2} << 56) + 1700000000123456},
      {{"--timestamp", "-5"}, -5},  // the whole field
      {{"--timestamp", "72057594037927936"}, std::int64_t{1} << 56},
      {{"--direction", "255", "--timestamp", "7"}, static_cast<std::int64_t>(0xFF00000000000007)},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> arguments = c.arguments;
    // Parsing refuses a line with no source, so each case gets a sample, which has no part in the
    // expected timestamp.
    arguments.insert(arguments.end(), {"--sample", "ngap"});
    const ParsedOptions parsed = parse(arguments);
    ASSERT_FALSE(parsed.error) << parsed.error->message();
    EXPECT_EQ(firstTimestamp(parsed.options, now), c.expected);
  }
}

}  // namespace
}  // namespace nimbrel::tracegen
