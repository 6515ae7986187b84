#include "nimbrel/intake/intake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/logger.h"
#include "test/support/captured_log.h"
#include "test/support/child_process.h"
#include "test/support/proc_readers.h"
#include "test/support/sanitized_build.h"
#include "test/support/test_env.h"
#include "test/support/wait_until.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A UDP socket bound to an ephemeral port of a loopback address.
class BoundSocket {
 public:
  // reusePort: the address may be shared with other sockets that ask for it (SO_REUSEPORT).
  explicit BoundSocket(int family = AF_INET, bool reusePort = false)
      : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    if (reusePort) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    }
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    length = sizeof address_;
    if (bound_) ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  int fd() const { return fd_; }
  bool bound() const { return bound_; }
  int port() const {
    return ntohs(address_.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&address_)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&address_)->sin_port);
  }
  // "127.0.0.1:port" or "[::1]:port".
  std::string addr() const {
    return (address_.ss_family == AF_INET6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port());
  }
  // Sends bytes from this socket to the loopback address at port.
  void sendTo(int toPort, const std::vector<std::uint8_t>& bytes) const {
    sockaddr_storage to = address_;
    if (to.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(static_cast<std::uint16_t>(toPort));
    } else {
      reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(static_cast<std::uint16_t>(toPort));
    }
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_;
  bool bound_ = false;
  sockaddr_storage address_{};
};

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251 + 1);
  return bytes;
}

// What an injected handler saw.
struct Seen {
  int calls = 0;
  std::size_t n = 0;
  std::vector<std::uint8_t> buffer;
};

DatagramHandler recordInto(Seen& seen) {
  return [&seen](ReceiveView buffer, std::size_t n) {
    ++seen.calls;
    seen.n = n;
    seen.buffer.assign(buffer.begin(), buffer.end());
  };
}

// --- One worker, in this process ---------------------------------------------------------

class DatagramWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.bound());
    ASSERT_TRUE(sender_.bound());
  }
  BoundSocket receiver_;
  BoundSocket sender_;
  testing::CapturedLog log_;
};

// Datagram sizes and the byte count the handler gets: longer ones are cut to 2048.
class DatagramSize : public DatagramWorker, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DatagramSize, ReachesTheHandlerInAZeroFilledBufferOf2048Bytes) {
  const std::size_t size = GetParam();
  const std::vector<std::uint8_t> sent = pattern(size);
  sender_.sendTo(receiver_.port(), sent);
  Seen seen;
  udpProcess(receiver_.fd(), recordInto(seen));

  ASSERT_EQ(seen.calls, 1);
  const std::size_t kept = std::min(size, kReceiveBufferSize);
  EXPECT_EQ(seen.n, kept);
  ASSERT_EQ(seen.buffer.size(), kReceiveBufferSize);
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(kept),
                         seen.buffer.begin()));
  EXPECT_TRUE(std::all_of(seen.buffer.begin() + static_cast<std::ptrdiff_t>(kept),
                          seen.buffer.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(log_.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, DatagramSize, ::testing::Values(0, 1, 44, 2047, 2048, 2049, 3000));

TEST_F(DatagramWorker, EachReceiveTakesOneDatagramIntoAFreshBuffer) {
  sender_.sendTo(receiver_.port(), pattern(100));
  sender_.sendTo(receiver_.port(), {9, 9});
  Seen first, second;
  udpProcess(receiver_.fd(), recordInto(first));
  udpProcess(receiver_.fd(), recordInto(second));
  EXPECT_EQ(first.n, 100u);
  EXPECT_EQ(second.n, 2u);
  // Nothing of the longer first datagram is left behind the second one.
  EXPECT_EQ(second.buffer[0], 9);
  EXPECT_TRUE(std::all_of(second.buffer.begin() + 2, second.buffer.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(DatagramWorker, AFailedReceiveLogsOneLineAndHandsOnAnEmptyBuffer) {
  testing::TempDir dir;
  const int notSocket = ::open((dir / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(notSocket, 0);
  Seen seen;
  udpProcess(notSocket, recordInto(seen));
  ::close(notSocket);

  EXPECT_EQ(
      log_.Messages(),
      std::vector<std::string>{"error|failed read udp msg, error: socket operation on non-socket"});
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.n, 0u);
  EXPECT_TRUE(
      std::all_of(seen.buffer.begin(), seen.buffer.end(), [](std::uint8_t b) { return b == 0; }));
}

// --- The whole server, in a child process ------------------------------------------------

// What a handler in the server process reports back through a pipe.
struct Report {
  std::uint32_t n;
  std::uint32_t tag;       // the datagram's first four bytes
  std::uint32_t tailZero;  // 1 when every byte from n on is zero
  // The intake's counts as the handler saw them.
  std::uint32_t received;
  std::uint32_t handled;
  std::uint32_t queueDropped;
  std::uint32_t socketDropped;
};

int g_reportFd = -1;   // in the server process: where handlers report
int g_releaseFd = -1;  // in the server process: a blocking handler waits for a byte here

void reportingHandler(ReceiveView buffer, std::size_t n) {
  Report report{};
  report.n = static_cast<std::uint32_t>(n);
  std::memcpy(&report.tag, buffer.data(), sizeof report.tag);
  report.tailZero = std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(),
                                [](std::uint8_t b) { return b == 0; });
  const IntakeCounts& counts = intakeCounts();
  report.received = static_cast<std::uint32_t>(counts.received.load());
  report.handled = static_cast<std::uint32_t>(counts.handled.load());
  report.queueDropped = static_cast<std::uint32_t>(counts.queueDropped.load());
  report.socketDropped = static_cast<std::uint32_t>(counts.socketDropped.load());
  (void)!::write(g_reportFd, &report, sizeof report);
}

// Holds its worker (and so its slot) until the test releases it.
void blockingHandler(ReceiveView buffer, std::size_t n) {
  reportingHandler(buffer, n);
  char byte;
  (void)!::read(g_releaseFd, &byte, 1);
}

// Writes log lines straight to a file descriptor.
class FdWriter : public log::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  log::WriteResult Write(std::string_view bytes) override {
    return {
        static_cast<std::size_t>(std::max<ssize_t>(0, ::write(fd_, bytes.data(), bytes.size()))),
        std::nullopt};
  }

 private:
  int fd_;
};

std::vector<std::uint8_t> tagged(std::uint32_t tag, std::size_t size = 64) {
  std::vector<std::uint8_t> bytes = pattern(size);
  std::memcpy(bytes.data(), &tag, sizeof tag);
  return bytes;
}

// Runs udpServer(addr, handler, options) in a child process whose log goes to a file.
class ServerProcess {
 public:
  ServerProcess(const std::string& addr, void (*handler)(ReceiveView, std::size_t),
                const std::function<void()>& beforeServing = {},
                const IntakeOptions& options = {}) {
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) std::abort();
    const std::string logFile = logPath();
    MaybeError error = child_.Fork([&] {
      const int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      log::InstallLogger(log::NewDovrLogger3(std::make_shared<FdWriter>(logFd), "zelm:nimbrel",
                                             log::kServiceFlags, log::kDebug));
      g_reportFd = report[1];
      g_releaseFd = release[0];
      if (beforeServing) beforeServing();
      udpServer(addr, handler, options);
    });
    if (error) std::abort();
    ::close(report[1]);
    ::close(release[0]);
    reportFd_ = report[0];
    releaseFd_ = release[1];
  }

  ~ServerProcess() {
    child_.Stop();
    ::close(reportFd_);
    ::close(releaseFd_);
  }

  // The exit status, or -1 when the process did not exit by itself within the limit.
  int exitStatus() {
    if (!testing::WaitUntil([&] { return !child_.Running(); })) return -1;
    return child_.endSignal() == 0 ? child_.exitStatus() : -1;
  }

  std::optional<Report> nextReport(milliseconds limit = seconds(20)) {
    pollfd ready{reportFd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    Report report{};
    if (::read(reportFd_, &report, sizeof report) != sizeof report) return std::nullopt;
    return report;
  }

  void releaseOne() { ASSERT_EQ(::write(releaseFd_, "x", 1), 1); }

  void signal(int number) const { ASSERT_EQ(::kill(child_.pid(), number), 0); }

  bool stopped() const { return testing::allThreadsStopped(child_.pid()); }

  std::string log() const {
    std::ifstream in(logPath());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The system call each thread waits in, by thread; the main thread first.
  std::vector<long> threadSyscalls() const { return testing::threadSyscalls(child_.pid()); }
  std::size_t threadsIn(long call) const { return testing::threadsInSyscall(child_.pid(), call); }
  // A field of /proc/<pid>/status in kB, e.g. "VmRSS".
  long statusKb(const std::string& field) const { return testing::statusKb(child_.pid(), field); }

 private:
  std::string logPath() const { return dir_ / "server.log"; }

  testing::TempDir dir_;
  testing::ChildProcess child_;
  int reportFd_ = -1;
  int releaseFd_ = -1;
};

// A free port: bound for a moment, then released for the server.
std::string freeLoopbackAddr(int family = AF_INET) {
  BoundSocket probe(family);
  return probe.addr();
}

TEST(UdpServer, AnAddressThatDoesNotResolveEndsTheProcessWithStatusOne) {
  for (const std::string& addr : {std::string("127.0.0.1"), std::string("nosuch.invalid:2152")}) {
    ServerProcess server(addr, reportingHandler);
    EXPECT_EQ(server.exitStatus(), 1) << addr;
    const std::string log = server.log();
    EXPECT_NE(log.find("[zelm:nimbrel] [error] "), std::string::npos) << log;
    EXPECT_NE(log.find(": Failed to ResolveUDPAddr: "), std::string::npos) << log;
    EXPECT_NE(log.find(addr), std::string::npos) << log;
  }
}

TEST(UdpServer, AnAddressInUseEndsTheProcessWithStatusOne) {
  BoundSocket taken;
  ASSERT_TRUE(taken.bound());
  ServerProcess server(taken.addr(), reportingHandler);
  EXPECT_EQ(server.exitStatus(), 1);
  const std::string log = server.log();
  EXPECT_NE(log.find("[zelm:nimbrel] [error] "), std::string::npos) << log;
  EXPECT_NE(log.find(": read from connect failed, err: bind " + taken.addr() +
                     ": address already in use\n"),
            std::string::npos)
      << log;
}

// An address is shared only between sockets that all ask for it (gtp.reusePort): one that does
// not ask keeps it to itself, and one that asks cannot join one that did not.
TEST(UdpServer, SharesItsAddressOnlyWhenEverySocketOnItAsks) {
  struct Case {
    bool holderShares, serverShares;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    BoundSocket holder(AF_INET, c.holderShares);
    ASSERT_TRUE(holder.bound());
    ServerProcess server(holder.addr(), reportingHandler, {},
                         IntakeOptions{.reusePort = c.serverShares});
    EXPECT_EQ(server.exitStatus(), 1) << c.holderShares << c.serverShares;
    EXPECT_NE(server.log().find(": read from connect failed, err: bind " + holder.addr() +
                                ": address already in use\n"),
              std::string::npos)
        << server.log();
  }
}

// When both ask, the kernel spreads the senders over the two: it picks a socket by a hash of
// the sender's address and port, so each sender sticks to one. With 32 senders the chance that
// all land on the same socket is 2^-31.
TEST(UdpServer, ASharedAddressSpreadsTheSendersOverItsSockets) {
  BoundSocket holder(AF_INET, true);
  ASSERT_TRUE(holder.bound());
  ServerProcess server(holder.addr(), reportingHandler, {}, IntakeOptions{.reusePort = true});
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvfrom) == kDispatchSlots; }))
      << server.log();
  constexpr std::uint32_t kSenders = 32;
  for (std::uint32_t tag = 1; tag <= kSenders; ++tag)
    BoundSocket().sendTo(holder.port(), tagged(tag));
  std::vector<std::uint32_t> tags;
  std::size_t atServer = 0, atHolder = 0;
  EXPECT_TRUE(testing::WaitUntil([&] {
    while (std::optional<Report> report = server.nextReport(milliseconds(0))) {
      tags.push_back(report->tag);
      ++atServer;
    }
    std::uint32_t tag = 0;
    while (::recv(holder.fd(), &tag, sizeof tag, MSG_DONTWAIT | MSG_TRUNC) > 0) {
      tags.push_back(tag);
      ++atHolder;
    }
    return tags.size() >= kSenders;
  }));
  EXPECT_GT(atServer, 0u);
  EXPECT_GT(atHolder, 0u);
  std::sort(tags.begin(), tags.end());
  std::vector<std::uint32_t> sent(kSenders);
  std::iota(sent.begin(), sent.end(), 1u);
  EXPECT_EQ(tags, sent) << "each datagram reaches one socket, once";
}

// Besides the 1024 workers: the main thread, waiting at the full gate, and the drop report's.
constexpr std::size_t kThreadsBesideWorkers = 2;

TEST(UdpServer, WithoutTraffic1024WorkersWaitInAReceive) {
  ServerProcess server(freeLoopbackAddr(), reportingHandler);
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvfrom) == kDispatchSlots; }))
      << server.threadsIn(SYS_recvfrom) << " receiving\n"
      << server.log();
  // No more than 1024 workers, and the main thread waits at the full gate.
  std::this_thread::sleep_for(milliseconds(200));
  const std::vector<long> calls = server.threadSyscalls();
  EXPECT_EQ(calls.size(), kDispatchSlots + kThreadsBesideWorkers);
  EXPECT_EQ(calls.front(), SYS_futex);
  const long rssKb = server.statusKb("VmRSS");
  ::testing::Test::RecordProperty("idle_rss_kb", std::to_string(rssKb));
  ::testing::Test::RecordProperty("idle_vm_kb", std::to_string(server.statusKb("VmSize")));
  std::printf("1024 idle workers: VmRSS %ld kB, VmSize %ld kB\n", rssKb, server.statusKb("VmSize"));
}

TEST(UdpServer, EachDatagramReachesOneWorker) {
  const std::string addr = freeLoopbackAddr();
  ServerProcess server(addr, reportingHandler);
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvfrom) == kDispatchSlots; }));
  BoundSocket sender;
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  for (std::uint32_t tag = 1; tag <= 3; ++tag) sender.sendTo(port, tagged(tag, 3000));
  std::vector<std::uint32_t> tags;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Report> report = server.nextReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->n, kReceiveBufferSize);
    tags.push_back(report->tag);
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(server.nextReport(milliseconds(200))) << "a datagram was handled twice";
  // Every worker that handled a datagram waits in a receive again.
  EXPECT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvfrom) == kDispatchSlots; }));
}

TEST(UdpServer, ReceivesOnAnIPv6Address) {
  BoundSocket sender(AF_INET6);
  if (!sender.bound()) GTEST_SKIP() << "no IPv6 loopback";
  const std::string addr = freeLoopbackAddr(AF_INET6);
  ServerProcess server(addr, reportingHandler);
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvfrom) == kDispatchSlots; }))
      << server.log();
  sender.sendTo(std::stoi(addr.substr(addr.rfind(':') + 1)), tagged(77, 10));
  const std::optional<Report> report = server.nextReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->tag, 77u);
  EXPECT_EQ(report->n, 10u);
  EXPECT_EQ(report->tailZero, 1u);
}

TEST(UdpServer, AWorkerKeepsItsSlotUntilItsHandlerReturns) {
  const std::string addr = freeLoopbackAddr();
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  ServerProcess server(addr, blockingHandler);
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvfrom) == kDispatchSlots; }));
  BoundSocket sender;
  // One at a time, so that none waits in the socket's queue: 1024 handlers end up blocked.
  for (std::uint32_t tag = 1; tag <= kDispatchSlots; ++tag) {
    sender.sendTo(port, tagged(tag));
    const std::optional<Report> report = server.nextReport();
    ASSERT_TRUE(report) << "datagram " << tag;
    ASSERT_EQ(report->tag, tag);
  }
  EXPECT_EQ(server.threadsIn(SYS_recvfrom), 0u);
  EXPECT_EQ(server.threadSyscalls().size(), kDispatchSlots + kThreadsBesideWorkers);

  // With every slot held, the next datagram waits in the socket's queue...
  sender.sendTo(port, tagged(kDispatchSlots + 1));
  EXPECT_FALSE(server.nextReport(milliseconds(300)));
  // ...until a handler returns and its worker, keeping its slot, takes the next datagram.
  server.releaseOne();
  const std::optional<Report> late = server.nextReport();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->tag, kDispatchSlots + 1);
}

#ifndef SANITIZED_BUILD
// The sanitizers need far more address space than the limit below leaves.
TEST(UdpServer, GoesOnWithFewerWorkersWhenTheSystemRefusesThreads) {
  const std::string addr = freeLoopbackAddr();
  // Leave room for a few dozen worker stacks only.
  ServerProcess server(addr, reportingHandler, [] {
    const long vmKb = testing::statusKb(::getpid(), "VmSize");
    const rlimit limit{static_cast<rlim_t>(vmKb + 24 * 1024) * 1024,
                       static_cast<rlim_t>(vmKb + 24 * 1024) * 1024};
    ::setrlimit(RLIMIT_AS, &limit);
  });
  ASSERT_TRUE(testing::WaitUntil([&] {
    return server.log().find("failed to start a datagram worker:") != std::string::npos;
  })) << server.log();
  const std::size_t receiving = server.threadsIn(SYS_recvfrom);
  EXPECT_GT(receiving, 0u);
  EXPECT_LT(receiving, static_cast<std::size_t>(kDispatchSlots));

  BoundSocket sender;
  sender.sendTo(std::stoi(addr.substr(addr.rfind(':') + 1)), tagged(5));
  const std::optional<Report> report = server.nextReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->tag, 5u);
  // Said once, though the loop keeps meeting the limit.
  std::this_thread::sleep_for(milliseconds(300));
  const std::string log = server.log();
  EXPECT_EQ(log.find("failed to start a datagram worker:"),
            log.rfind("failed to start a datagram worker:"))
      << log;
}
#endif

// --- The socket's receive buffer ---------------------------------------------------------

int portOf(const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); }

// The first line of log that holds part, without its line feed; empty when there is none.
std::string lineWith(const std::string& log, const std::string& part) {
  const std::size_t at = log.find(part);
  if (at == std::string::npos) return "";
  const std::size_t begin = log.rfind('\n', at) + 1;  // 0 when it is the first line
  return log.substr(begin, log.find('\n', at) - begin);
}

bool isLevel(const std::string& line, const std::string& level) {
  return line.rfind("[zelm:nimbrel] [" + level + "] ", 0) == 0;
}

// The server logs the size it was granted: the system reports twice the size asked for.
TEST(UdpServer, SetsTheReceiveBufferAndLogsTheSizeGranted) {
  const std::string addr = freeLoopbackAddr();
  ServerProcess server(addr, reportingHandler, {}, IntakeOptions{.receiveBuffer = 65536});
  const std::string message = ": udp receive buffer: 65536 bytes asked, 131072 granted";
  ASSERT_TRUE(testing::WaitUntil([&] { return !lineWith(server.log(), message).empty(); }))
      << server.log();
  EXPECT_TRUE(isLevel(lineWith(server.log(), message), "info ")) << server.log();
  EXPECT_TRUE(lineWith(server.log(), message).ends_with(message)) << server.log();
  BoundSocket sender;
  sender.sendTo(portOf(addr), tagged(3));
  const std::optional<Report> report = server.nextReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->tag, 3u);
}

// Takes CAP_NET_ADMIN out of the calling process's effective set.
void dropNetAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) std::abort();
  data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective &= ~CAP_TO_MASK(CAP_NET_ADMIN);
  if (::syscall(SYS_capset, &header, data) != 0) std::abort();
}

TEST(UdpServer, SaysWhenTheSystemCapsTheReceiveBuffer) {
  long rmemMax = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
  if (rmemMax <= 0 || rmemMax > (1L << 28)) GTEST_SKIP() << "net.core.rmem_max " << rmemMax;
  const std::size_t asked = 2 * static_cast<std::size_t>(rmemMax);
  ServerProcess server(freeLoopbackAddr(), reportingHandler, dropNetAdmin,
                       IntakeOptions{.workers = 1, .receiveBuffer = asked});
  const std::string message = fmt::format(
      ": udp receive buffer: {} bytes asked, {} granted (net.core.rmem_max caps it without "
      "CAP_NET_ADMIN)",
      asked, 2 * rmemMax);
  ASSERT_TRUE(testing::WaitUntil([&] { return !lineWith(server.log(), message).empty(); }))
      << server.log();
  EXPECT_TRUE(isLevel(lineWith(server.log(), message), "error")) << server.log();
  EXPECT_TRUE(lineWith(server.log(), message).ends_with(message)) << server.log();
}

// --- The worker pool ---------------------------------------------------------------------

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The system's count of datagrams it dropped for the UDP socket bound to port (IPv4).
std::optional<std::uint64_t> systemDrops(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  const std::string local = fmt::format(":{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, address, field;
    fields >> slot >> address;
    if (address.size() < local.size() || address.substr(address.size() - local.size()) != local) {
      continue;
    }
    std::uint64_t drops = 0;
    while (fields >> field) drops = std::strtoull(field.c_str(), nullptr, 10);  // the last field
    return drops;
  }
  return std::nullopt;
}

void throwingHandler(ReceiveView buffer, std::size_t n) {
  std::uint32_t tag = 0;
  std::memcpy(&tag, buffer.data(), sizeof tag);
  if (tag == 1) throw std::runtime_error("handler broke");
  reportingHandler(buffer, n);
}

TEST(IntakePool, HandlesEveryDatagramOnceOnAFixedSetOfThreads) {
  constexpr std::size_t kWorkers = 4;
  const std::string addr = freeLoopbackAddr();
  ServerProcess server(addr, reportingHandler, {}, IntakeOptions{.workers = kWorkers});
  // The main thread receives; the workers wait for the queue.
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvmmsg) == 1; }))
      << server.log();
  EXPECT_NE(server.log().find(": intake: 4 workers, a queue of 65536 datagrams\n"),
            std::string::npos)
      << server.log();

  // Long and short datagrams mixed, so that workers meet a short one after a long one.
  const std::size_t sizes[] = {4, 44, 2049, 700, 2047, 3000, 5, 2048};
  BoundSocket sender;
  constexpr std::uint32_t kRounds = 100;
  constexpr std::uint32_t kPerRound = 20;  // well within the socket's default buffer
  std::vector<int> handled(kRounds * kPerRound + 1, 0);
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    for (std::uint32_t i = 1; i <= kPerRound; ++i) {
      const std::uint32_t tag = round * kPerRound + i;
      sender.sendTo(portOf(addr), tagged(tag, sizes[tag % std::size(sizes)]));
    }
    for (std::uint32_t i = 0; i < kPerRound; ++i) {
      const std::optional<Report> report = server.nextReport();
      ASSERT_TRUE(report) << "round " << round << "\n" << server.log();
      ASSERT_GT(report->tag, 0u);
      ASSERT_LT(report->tag, handled.size());
      ++handled[report->tag];
      EXPECT_EQ(report->n, std::min(sizes[report->tag % std::size(sizes)], kReceiveBufferSize));
      EXPECT_EQ(report->tailZero, 1u) << "tag " << report->tag;
    }
  }
  EXPECT_TRUE(std::all_of(handled.begin() + 1, handled.end(), [](int n) { return n == 1; }));
  EXPECT_FALSE(server.nextReport(milliseconds(200))) << "a datagram was handled twice";

  // An empty datagram reaches the handler as n = 0 in an all-zero buffer.
  sender.sendTo(portOf(addr), {});
  const std::optional<Report> empty = server.nextReport();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->n, 0u);
  EXPECT_EQ(empty->tag, 0u);
  EXPECT_EQ(empty->tailZero, 1u);
  // By then every earlier handler has returned.
  EXPECT_EQ(empty->received, kRounds * kPerRound + 1);
  EXPECT_EQ(empty->handled, kRounds * kPerRound);
  EXPECT_EQ(empty->queueDropped, 0u);
  EXPECT_EQ(empty->socketDropped, 0u);

  // No thread was started for a datagram.
  EXPECT_EQ(server.threadSyscalls().size(), kWorkers + 1);
  EXPECT_EQ(server.log().find("[error]"), std::string::npos) << server.log();
}

TEST(IntakePool, AFullQueueDropsCountsAndLogsAtMostOnceASecond) {
  constexpr std::size_t kWorkers = 2;
  constexpr std::size_t kQueue = 3;
  constexpr std::size_t kExtra = 40;
  const std::string addr = freeLoopbackAddr();
  // A large receive buffer, so that the system drops nothing of the burst.
  ServerProcess server(
      addr, blockingHandler, {},
      IntakeOptions{.workers = kWorkers, .queue = kQueue, .receiveBuffer = 1 << 20});
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvmmsg) == 1; }));
  BoundSocket sender;
  // Both workers hold a datagram...
  for (std::uint32_t tag = 1; tag <= kWorkers; ++tag) {
    sender.sendTo(portOf(addr), tagged(tag));
    const std::optional<Report> report = server.nextReport();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->tag, tag);
  }
  // ...the queue takes three more, and the rest find it full. They come in groups with pauses
  // between, so that the drops fall into many receives.
  const auto burst = std::chrono::steady_clock::now();
  for (std::uint32_t tag = kWorkers + 1; tag <= kWorkers + kQueue + kExtra; ++tag) {
    sender.sendTo(portOf(addr), tagged(tag));
    if (tag % 4 == 0) std::this_thread::sleep_for(milliseconds(20));
  }
  const std::string total = fmt::format("(since start: {} and 0)", kExtra);
  ASSERT_TRUE(testing::WaitUntil([&] { return server.log().find(total) != std::string::npos; }))
      << server.log();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - burst)
          .count();
  const std::string log = server.log();
  const std::size_t lines = occurrences(log, ": datagrams dropped: ");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 1) << log;
  // Every line is an error line of this form, and nothing else is logged as an error.
  EXPECT_EQ(occurrences(log, "[error] "), lines) << log;
  EXPECT_TRUE(isLevel(lineWith(log, total), "error"));
  EXPECT_NE(log.find(" with the intake queue full, 0 with the socket receive buffer full "),
            std::string::npos)
      << log;

  // Released, the workers handle the three queued datagrams, the burst's first, and no other.
  for (std::size_t i = 0; i < kWorkers + kQueue; ++i) server.releaseOne();
  std::vector<std::uint32_t> tags;
  for (std::size_t i = 0; i < kQueue; ++i) {
    const std::optional<Report> report = server.nextReport();
    ASSERT_TRUE(report);
    tags.push_back(report->tag);
    EXPECT_EQ(report->received, kWorkers + kQueue + kExtra);
    EXPECT_EQ(report->queueDropped, kExtra);
    EXPECT_EQ(report->socketDropped, 0u);
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_FALSE(server.nextReport(milliseconds(300)));
}

// With the server stopped, a burst of count datagrams of 200 bytes overflows its small receive
// buffer. The system's drop count for the socket; nothing, after a test failure, when it dropped
// none or all of them.
std::optional<std::uint64_t> overflowWhileStopped(const ServerProcess& server, int port,
                                                  std::uint32_t count) {
  server.signal(SIGSTOP);
  if (!testing::WaitUntil([&] { return server.stopped(); })) {
    ADD_FAILURE() << "the server did not stop";
    return std::nullopt;
  }
  BoundSocket sender;
  for (std::uint32_t tag = 1; tag <= count; ++tag) sender.sendTo(port, tagged(tag, 200));
  const std::optional<std::uint64_t> dropped = systemDrops(port);
  server.signal(SIGCONT);
  if (!dropped || *dropped == 0 || *dropped >= count) {
    ADD_FAILURE() << "dropped " << (dropped ? std::to_string(*dropped) : "unknown") << " of "
                  << count;
    return std::nullopt;
  }
  return dropped;
}

// The intake's error line for dropped datagrams, once the system has dropped that many.
void expectSocketDropLine(const ServerProcess& server, std::uint64_t dropped) {
  const std::string message = fmt::format(
      ": datagrams dropped: 0 with the intake queue full, {} with the socket receive buffer full "
      "(since start: 0 and {})",
      dropped, dropped);
  ASSERT_TRUE(testing::WaitUntil([&] { return !lineWith(server.log(), message).empty(); }))
      << server.log();
  EXPECT_TRUE(isLevel(lineWith(server.log(), message), "error")) << server.log();
  EXPECT_TRUE(lineWith(server.log(), message).ends_with(message)) << server.log();
}

// Without the pool, too, what the system dropped is logged, not only counted.
TEST(UdpServer, LogsWhatTheSystemDroppedForTheSocket) {
  constexpr std::uint32_t kBurst = 100;
  const std::string addr = freeLoopbackAddr();
  ServerProcess server(addr, reportingHandler, {}, IntakeOptions{.receiveBuffer = 4096});
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvfrom) == kDispatchSlots; }));
  const std::optional<std::uint64_t> dropped = overflowWhileStopped(server, portOf(addr), kBurst);
  ASSERT_TRUE(dropped);
  for (std::uint64_t i = 0; i < kBurst - *dropped; ++i) ASSERT_TRUE(server.nextReport()) << i;
  expectSocketDropLine(server, *dropped);
}

TEST(IntakePool, CountsAndLogsWhatTheSystemDroppedForTheSocket) {
  constexpr std::uint32_t kBurst = 100;
  const std::string addr = freeLoopbackAddr();
  ServerProcess server(addr, reportingHandler, {},
                       IntakeOptions{.workers = 2, .receiveBuffer = 4096});
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvmmsg) == 1; }));
  const std::optional<std::uint64_t> dropped = overflowWhileStopped(server, portOf(addr), kBurst);
  ASSERT_TRUE(dropped);

  // What the buffer held is handled...
  for (std::uint64_t i = 0; i < kBurst - *dropped; ++i) ASSERT_TRUE(server.nextReport()) << i;
  EXPECT_FALSE(server.nextReport(milliseconds(300)));
  // ...and the system's count comes with the next datagram it delivers.
  BoundSocket sender;
  sender.sendTo(portOf(addr), tagged(kBurst + 1));
  const std::optional<Report> next = server.nextReport();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->tag, kBurst + 1);
  EXPECT_EQ(next->socketDropped, *dropped);
  EXPECT_EQ(next->received, kBurst + 1 - *dropped);
  EXPECT_EQ(next->queueDropped, 0u);
  expectSocketDropLine(server, *dropped);
  EXPECT_EQ(systemDrops(portOf(addr)), dropped);
}

TEST(IntakePool, AHandlerThatThrowsCostsOnlyItsDatagram) {
  const std::string addr = freeLoopbackAddr();
  ServerProcess server(addr, throwingHandler, {}, IntakeOptions{.workers = 1});
  ASSERT_TRUE(testing::WaitUntil([&] { return server.threadsIn(SYS_recvmmsg) == 1; }));
  BoundSocket sender;
  sender.sendTo(portOf(addr), tagged(1));
  sender.sendTo(portOf(addr), tagged(2));
  const std::optional<Report> report = server.nextReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->tag, 2u);
  EXPECT_NE(server.log().find(": datagram handler failed: handler broke\n"), std::string::npos)
      << server.log();
}

}  // namespace
}  // namespace nimbrel
