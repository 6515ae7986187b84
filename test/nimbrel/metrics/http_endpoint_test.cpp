// The metrics endpoint against clients that try to hold it down: many slow connections from one
// address, and a request that trickles in a header line at a time.
#include "nimbrel/metrics/http_endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test/support/http_get.h"
#include "test/support/wait_until.h"

namespace nimbrel::metrics {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A TCP connection to the endpoint from source (any loopback address is this machine's own).
class Client {
 public:
  Client(const std::string& source, int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // True once the server has closed or cut the connection (the stream ended or failed).
  bool ended() {
    pollfd wanted{fd_, POLLIN, 0};
    if (::poll(&wanted, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

std::unique_ptr<HttpEndpoint> startEndpoint() {
  Checked<std::unique_ptr<HttpEndpoint>> started = HttpEndpoint::Start("127.0.0.1:0", nullptr);
  if (!started) {
    ADD_FAILURE() << started.error().message();
    return nullptr;
  }
  return *std::move(started);
}

// More slow connections from one address than the endpoint serves at once: a probe from another
// address is still answered.
TEST(HttpEndpoint, SlowClientsOfOneAddressLeaveRoomForOthers) {
  const std::unique_ptr<HttpEndpoint> endpoint = startEndpoint();
  ASSERT_TRUE(endpoint);
  const int port = portOf(endpoint->address());
  std::vector<std::unique_ptr<Client>> slow;
  for (unsigned i = 0; i < kConnectionLimit + 8; ++i) {
    slow.push_back(std::make_unique<Client>("127.0.0.2", port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET /metrics HTTP/1.1\r\n");
  }
  // The address's own connections beyond its share are let go at once, long before the idle
  // time-out or the deadline would end the others.
  std::size_t ended = 0;
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        ended = 0;
        for (const auto& client : slow) ended += client->ended() ? 1 : 0;
        return ended == slow.size() - kConnectionsPerAddress;
      },
      3s))
      << ended << " ended";
  const testing::HttpAnswer probe = testing::HttpRequest(endpoint->address(), "/metrics");
  EXPECT_EQ(probe.status, 200);
}

// A request that trickles in a header line a second is cut at its deadline, though the idle
// time-out never fires; the requests of others are answered meanwhile.
TEST(HttpEndpoint, ARequestMustArriveWithinItsDeadline) {
  const std::unique_ptr<HttpEndpoint> endpoint = startEndpoint();
  ASSERT_TRUE(endpoint);
  Client trickle("127.0.0.1", portOf(endpoint->address()));
  ASSERT_TRUE(trickle.connected());
  const Clock::time_point start = Clock::now();
  trickle.send("GET /metrics HTTP/1.1\r\nHost: x\r\n");
  std::optional<Clock::duration> cutAfter;
  for (int second = 1; !cutAfter && Clock::now() - start < kRequestDeadline + 4s; ++second) {
    std::this_thread::sleep_for(start + second * 1s - Clock::now());
    if (trickle.ended()) cutAfter = Clock::now() - start;
    trickle.send("X-Line: " + std::to_string(second) + "\r\n");
    if (second % 3 == 0) {
      EXPECT_EQ(testing::HttpRequest(endpoint->address(), "/health").status / 100, 5)
          << "answered (503: no intake here) at second " << second;
    }
  }
  ASSERT_TRUE(cutAfter) << "the trickling request was never cut";
  EXPECT_GE(*cutAfter, kRequestDeadline);
  EXPECT_LE(*cutAfter, kRequestDeadline + 2s);
}

}  // namespace
}  // namespace nimbrel::metrics
