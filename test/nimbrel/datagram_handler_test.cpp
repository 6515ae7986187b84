/*
 * Sends built datagrams through handleDatagram and checks two traces of the work: the captured log
 * lines and the calls made on the recording actions. The cases follow a datagram from its flags to
 * the first extension header, the trace record and then the walk along the extension chain. A zero
 * extension length serves as a probe, because the walk logs an error when it meets one.
 */
#include "nimbrel/datagram_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "test/nimbrel/datagram_builder.h"
#include "test/nimbrel/recording_flow_actions.h"
#include "test/support/captured_log.h"

namespace nimbrel {
namespace {

using testing::CapturedLog;
using testing::DatagramBuilder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingFlowActions;

class DatagramHandlerTest : public ::testing::Test {
 protected:
  void handle(const DatagramBuilder& d) { handleDatagram(d.view(), d.n(), actions); }

  CapturedLog log;
  RecordingFlowActions actions;
};

TEST_F(DatagramHandlerTest, TraceDatagramLogsItsContextAndAddressing) {
  DatagramBuilder d;
  // The order matters: udp() sets IPv4 protocol 17 and protocol(1) then replaces it, leaving the
  // message at offset 72 for the decoding by interface type 4.
  d.imsi("46000123456").ifType(4).byte(29, 200).byte(30, 3).udp({1}).protocol(1);
  handle(d);
  EXPECT_THAT(log.Messages(),
              ElementsAre("debug|ext info [52 54 48 48 48 49 50 51 52 53 54 0 0 0 0 4 200 3] "
                          "46000123456\\x00\\x00\\x00\\x00 4 200 3",
                          "debug|info 10.0.0.1:80 10.0.0.2:8080"));
  ASSERT_EQ(actions.inserted.size(), 1u);
  EXPECT_EQ(actions.inserted[0].SrcAddr, "10.0.0.1:80");
}

// The IMSI is the sender's text: a line feed in it must not start a line of its own.
TEST_F(DatagramHandlerTest, ControlBytesAndBackslashesOfTheImsiAreEscaped) {
  DatagramBuilder d;
  // The text is 12 bytes long, so three zero bytes fill the 15-byte field and show up as \x00.
  d.imsi("1\n[zelm]\\x\r\x7f").ifType(4).byte(29, 200).byte(30, 3).udp({1}).protocol(1);
  handle(d);
  ASSERT_FALSE(log.Messages().empty());
  EXPECT_THAT(log.Messages()[0],
              ::testing::EndsWith(" 1\\n[zelm]\\\\x\\r\\x7f\\x00\\x00\\x00 4 200 3"));
  for (const std::string& line : log.Lines()) {
    // The first line feed found must be the last character, so no line holds a second one.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line each: " << line;
  }
}

TEST_F(DatagramHandlerTest, WithoutTheEFlagNothingHappensAtAll) {
  DatagramBuilder d;
  d.byte(0, 0x30).byte(12, 0);  // a walk would log the zero length
  handle(d);
  EXPECT_THAT(log.Messages(), IsEmpty());
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(DatagramHandlerTest, OtherFirstExtensionHeaderOnlyWalksTheChain) {
  DatagramBuilder d;
  // With 0x85 in place of 0xFE there is no trace record to log or store; the zero length shows
  // that the walk still ran.
  d.byte(11, 0x85).byte(12, 0);
  handle(d);
  EXPECT_THAT(log.Messages(), ElementsAre("error|error, extLen is zero"));
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(DatagramHandlerTest, NoExtensionHeaderTypeDoesNothing) {
  DatagramBuilder d;
  // Type 0 ends the chain before the zero length is looked at, so nothing is logged.
  d.byte(11, 0).byte(12, 0);
  handle(d);
  EXPECT_THAT(log.Messages(), IsEmpty());
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(DatagramHandlerTest, ShortTraceDatagramIsRejectedAndTheChainStillWalked) {
  DatagramBuilder d;
  d.size(43);
  handle(d);
  EXPECT_THAT(log.Messages(),
              ElementsAre("error|trace datagram too short: 43 bytes, need at least 44"));
  EXPECT_THAT(actions.calls, IsEmpty());

  log.Clear();
  // The first walk ended silently on next type 0 at byte 43; a zero length now makes the second
  // one visible.
  d.byte(12, 0);
  handle(d);
  EXPECT_THAT(log.Messages(),
              ElementsAre("error|trace datagram too short: 43 bytes, need at least 44",
                          "error|error, extLen is zero"));
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(DatagramHandlerTest, ZeroLengthIsReportedAfterTheFlowAndTheRecordIsStillStored) {
  DatagramBuilder d;
  d.byte(12, 0).sctp(46, {1, 2, 3});
  handle(d);
  EXPECT_THAT(log.Messages(), ElementsAre(::testing::StartsWith("debug|ext info "),
                                          ::testing::StartsWith("debug|info "),
                                          "debug|dat len 3 46", "error|error, extLen is zero"));
  EXPECT_EQ(actions.inserted.size(), 1u);
}

TEST_F(DatagramHandlerTest, ChainLandingOnTheLastByteOfAShortDatagram) {
  DatagramBuilder d;
  // A length of 8 counts units of 4 bytes, so the chain goes from 12 to 44, just past the
  // datagram, and reads a zero length there. size(44) keeps byte 43 but clears the IPv4 packet.
  d.byte(43, 0x85).size(44);
  handle(d);
  EXPECT_THAT(
      log.Messages(),
      ElementsAre(::testing::StartsWith("debug|ext info "), ::testing::StartsWith("debug|info "),
                  "error|NGAP message at offset 48 runs past the 0 bytes available",
                  "error|error, extLen is zero"));
  EXPECT_THAT(actions.calls, IsEmpty());
}

}  // namespace
}  // namespace nimbrel
