// The built tracegen program: what it sends over real UDP, what it prints, how it fails.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "test/support/child_process.h"
#include "test/support/test_env.h"
#include "test/tools/tracegen/pcap_files.h"
#include "tools/tracegen/capture_reader.h"
#include "tools/tracegen/samples.h"
#include "tools/tracegen/trace_datagram_builder.h"

namespace nimbrel::tracegen {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;

std::string tracegen() { return testing::BinaryDir() + "/tools/tracegen/tracegen"; }

// A UDP socket on a free loopback port that collects what arrives.
class Receiver {
 public:
  Receiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Receiver() { close(fd_); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The datagrams that arrive until none has come for a second.
  std::vector<Bytes> receive() {
    std::vector<Bytes> datagrams;
    pollfd waiting{fd_, POLLIN, 0};
    while (poll(&waiting, 1, 1000) == 1) {
      Bytes buffer(70000);
      const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
      if (got < 0) break;
      buffer.resize(static_cast<std::size_t>(got));
      datagrams.push_back(std::move(buffer));
    }
    return datagrams;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TracegenProgram, SendsSamplesAndCapturesInOrder) {
  Receiver receiver;
  const std::string capture = testing::SourceDir() + "/test/data/pfcp/pfcp_assn_setup_req.pcap";
  const testing::CommandResult run = testing::runCommand(
      tracegen() + " --to " + receiver.address() +
      " --teid 77 --imsi 20893 --msg-type 5 --timestamp 100 --increment-timestamp --count 2"
      " --sample pfcp,ngap --pcap " +
      testing::shellQuote(capture));
  ASSERT_EQ(run.status, 0) << run.output;

  const Checked<std::unique_ptr<CaptureReader>> reader = CaptureReader::Open(capture);
  ASSERT_TRUE(reader) << reader.error().message();
  Bytes captured;
  ASSERT_TRUE((*reader)->Next(captured));
  struct Sent {
    Bytes packet;
    std::uint8_t ifType;
  };
  const Sent order[] = {{buildSample(Sample::kPfcp), 4},
                        {buildSample(Sample::kPfcp), 4},
                        {buildSample(Sample::kNgap), 1},
                        {buildSample(Sample::kNgap), 1},
                        {captured, 4},
                        {captured, 4}};
  std::vector<Bytes> expected;
  for (std::size_t i = 0; i < std::size(order); ++i) {
    TraceContext context{77, *imsiField("20893"), order[i].ifType, 5,
                         static_cast<std::int64_t>(100 + i)};
    expected.push_back(buildTraceDatagram(context, order[i].packet));
  }
  EXPECT_EQ(receiver.receive(), expected);

  EXPECT_THAT(run.output, HasSubstr("sent 88 bytes pfcp timestamp 100\n"));
  EXPECT_THAT(run.output, HasSubstr("sent 136 bytes ngap timestamp 103\n"));
  EXPECT_THAT(run.output, HasSubstr("sent " + std::to_string(44 + captured.size()) + " bytes " +
                                    capture + "#1 timestamp 105\n"));
  EXPECT_THAT(run.output, HasSubstr("sent 6 datagrams"));
}

TEST(TracegenProgram, QuietKeepsOnlyTheSummary) {
  Receiver receiver;
  const testing::CommandResult run = testing::runCommand(
      tracegen() + " --quiet --to " + receiver.address() + " --sample http2 --count 3");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(receiver.receive().size(), 3u);
  EXPECT_THAT(run.output, ::testing::StartsWith("sent 3 datagrams ("));
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
}

TEST(TracegenProgram, RateSpacesTheDatagrams) {
  Receiver receiver;
  const auto start = std::chrono::steady_clock::now();
  const testing::CommandResult run = testing::runCommand(
      tracegen() + " --quiet --to " + receiver.address() + " --sample http2 --count 5 --rate 20");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.status, 0) << run.output;
  // The fifth datagram is due 4 / 20 seconds after the first.
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
  EXPECT_EQ(receiver.receive().size(), 5u);
}

TEST(TracegenProgram, ExitStatuses) {
  testing::TempDir dir;
  struct Case {
    std::string arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"--help", 0, "Usage: tracegen [options]"},
      {"--sample ngap --teid x", 2, "tracegen: --teid wants an integer"},
      {"", 2, "tracegen: nothing to send"},
      {"--sample ngap --pcap " + dir / "missing.pcap", 1, "missing.pcap"},
      {"--sample ngap --to no-such-host.invalid:2152", 1, "cannot resolve"},
      {"--sample ngap --to 127.0.0.1", 1, "is not host:port"},
  };
  for (const Case& c : cases) {
    const testing::CommandResult run = testing::runCommand(tracegen() + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.message)) << c.arguments;
  }
}

}  // namespace
}  // namespace nimbrel::tracegen
