// The running service seen from outside: its counts scraped from /metrics over HTTP after known
// datagrams over UDP, /health, the stats line, and the readiness and watchdog messages it sends
// to a notify socket of the test's own, as systemd's would receive them.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "lib/wire/trace_format.h"
#include "test/e2e/service_harness.h"
#include "test/e2e/trace_inputs.h"
#include "test/support/http_get.h"
#include "test/support/promtool.h"
#include "test/support/wait_until.h"
#include "tools/tracegen/packets.h"
#include "tools/tracegen/samples.h"

namespace nimbrel {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::randomTaskId;
using testing::ServiceHarness;
using testing::ServiceOptions;
using ::testing::StartsWith;
using testing::traceDatagram;
using testing::uniqueTime;
using namespace std::chrono_literals;

constexpr std::string_view kEndpointLine = "metrics: /metrics and /health on http://";

// The address the service serves its metrics on, from its start-up line (it was given port 0).
std::string metricsAddress(const ServiceHarness& service) {
  if (!service.WaitForLog("info", kEndpointLine)) return "";
  return service.Messages("info", kEndpointLine).front().substr(kEndpointLine.size());
}

// The samples of a scrape by their name and labels as written, e.g.
// nimbrel_datagrams_rejected_total{reason="too_short"}.
std::map<std::string, std::string> samples(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    const std::size_t blank = line.rfind(' ');
    values[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return values;
}

Bytes http2Datagram(std::uint32_t task) {
  return traceDatagram(task, 0, uniqueTime(), tracegen::buildSample(tracegen::Sample::kHttp2));
}

// A HEADERS frame whose header block does not decode: an indexed field with index 0.
Bytes undecodableDatagram(std::uint32_t task) {
  const Bytes block = {0x80};
  return traceDatagram(
      task, 0, uniqueTime(),
      tracegen::tcpPacket({{10, 10, 8, 1}, {10, 10, 8, 2}, 41000, 8080},
                          tracegen::http2Frame(tracegen::kHttp2Headers, 0x5, 1, block)));
}

// Scrapes until every expected sample has its value; the last scrape.
std::string scrapeUntil(const std::string& address,
                        const std::map<std::string, std::string>& expected) {
  std::string text;
  testing::WaitUntil(
      [&] {
        text = testing::HttpRequest(address, "/metrics").body;
        const auto seen = samples(text);
        for (const auto& [name, value] : expected) {
          const auto found = seen.find(name);
          if (found == seen.end() || found->second != value) return false;
        }
        return true;
      },
      testing::kServiceWait, 100ms);
  return text;
}

class MetricsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = testing::DatabaseOrSkip();
    if (!db) GTEST_SKIP() << "no test database";
    db_ = *db;
  }
  testing::TestDatabase db_;
};

// One service, every kind of datagram, each counter at the value its datagrams make.
TEST_F(MetricsE2e, CountsEachKindOfDatagramAndPromtoolAcceptsTheText) {
  testing::ScratchDatabase scratch(db_);
  const std::uint32_t good = randomTaskId();
  const std::uint32_t refused = good + 2;
  // The server refuses the rows of one task, so that their inserts fail.
  ASSERT_FALSE(scratch.Execute(fmt::format(
      "CREATE TRIGGER refuse_task BEFORE INSERT ON trace_data FOR EACH ROW IF NEW.task_id = {} "
      "THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; END IF",
      refused)));
  ServiceOptions options;
  options.level = "info";
  options.database = scratch.name();
  options.sections = "metrics:\n  addr: 127.0.0.1:0\n";
  auto service = ServiceHarness::Start(db_, options);
  ASSERT_NE(service, nullptr);
  const std::string address = metricsAddress(*service);
  ASSERT_FALSE(address.empty());

  // Failing inserts first, so that the database's last known state is the good rows' success.
  for (int i = 0; i < 2; ++i) service->Send(http2Datagram(refused));
  ASSERT_TRUE(service->WaitForLog("error", "PutTraceRecordToDB: InsertTraceData failed:", 2));
  for (int i = 0; i < 3; ++i) service->Send(http2Datagram(good));
  const Bytes whole = http2Datagram(good);
  const Bytes shortDatagram(whole.begin(), whole.begin() + 30);
  for (int i = 0; i < 2; ++i) service->Send(shortDatagram);
  Bytes notTrace = http2Datagram(good);
  notTrace[kFirstExtensionTypeOffset] = 0x85;
  service->Send(notTrace);
  Bytes notExtended = http2Datagram(good);
  notExtended[kGtpFlagsOffset] = 0x30;
  service->Send(notExtended);
  for (int i = 0; i < 2; ++i) service->Send(undecodableDatagram(good));
  // PFCP with interface type 4: stored, with no dissector run at level info, where its output
  // would not be written.
  const std::uint32_t pfcp = good + 4;
  const std::int64_t pfcpTime = uniqueTime();
  const testing::TmpCaptures captures({pfcpTime});
  service->Send(traceDatagram(pfcp, 4, pfcpTime, tracegen::buildSample(tracegen::Sample::kPfcp)));
  ASSERT_EQ(service->WaitForRows(good, 3).size(), 3u);
  ASSERT_EQ(service->WaitForRows(pfcp, 1).size(), 1u);

  const std::map<std::string, std::string> expected = {
      {"nimbrel_datagrams_received_total", "12"},
      {"nimbrel_receive_errors_total", "0"},
      {"nimbrel_datagrams_dropped_total{reason=\"queue_full\"}", "0"},
      {"nimbrel_datagrams_rejected_total{reason=\"not_extended\"}", "1"},
      {"nimbrel_datagrams_rejected_total{reason=\"not_trace\"}", "1"},
      {"nimbrel_datagrams_rejected_total{reason=\"too_short\"}", "2"},
      {"nimbrel_decode_failures_total{pass=\"first\",protocol=\"http2\"}", "2"},
      {"nimbrel_decode_failures_total{pass=\"second\",protocol=\"http2\"}", "0"},
      {"nimbrel_decode_failures_total{pass=\"first\",protocol=\"ngap\"}", "0"},
      {"nimbrel_decode_failures_total{pass=\"first\",protocol=\"pfcp\"}", "0"},
      {"nimbrel_dissector_runs_total{protocol=\"pfcp\"}", "0"},
      {"nimbrel_dissector_failures_total{protocol=\"pfcp\"}", "0"},
      {"nimbrel_dissector_runs_total{protocol=\"ngap\"}", "0"},
      {"nimbrel_rows_stored_total", "4"},
      {"nimbrel_insert_failures_total", "2"},
      {"nimbrel_insert_duration_seconds_count", "6"},
      {"nimbrel_batch_rows_count", "0"},
      {"nimbrel_workers_busy", "0"},
      {"nimbrel_intake_queue_depth", "0"},
      {"nimbrel_database_up", "1"},
      {"nimbrel_log_lines_lost_total", "0"},
  };
  const std::string text = scrapeUntil(address, expected);
  const auto seen = samples(text);
  for (const auto& [name, value] : expected) {
    const auto found = seen.find(name);
    EXPECT_TRUE(found != seen.end() && found->second == value)
        << name << " is " << (found == seen.end() ? "missing" : found->second) << ", not " << value;
  }

  const std::optional<testing::CommandResult> check = testing::PromtoolCheckMetrics(text);
  if (!check) GTEST_SKIP() << testing::kNoPromtool;
  EXPECT_EQ(check->status, 0) << check->output;
  EXPECT_EQ(check->output, "");
}

TEST_F(MetricsE2e, HealthAnswersWhileTheIntakeRunsAndOtherRequestsAreRefused) {
  ServiceOptions options;
  options.level = "info";
  options.sections = "metrics:\n  addr: 127.0.0.1:0\n";
  auto service = ServiceHarness::Start(db_, options);
  ASSERT_NE(service, nullptr);
  const std::string address = metricsAddress(*service);
  ASSERT_FALSE(address.empty());

  testing::HttpAnswer health = testing::HttpRequest(address, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "intake: receiving\ndatabase: unknown, nothing inserted yet\n");
  const std::uint32_t task = randomTaskId();
  service->Send(http2Datagram(task));
  ASSERT_EQ(service->WaitForRows(task, 1).size(), 1u);
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        return testing::HttpRequest(address, "/health").body.find("database: up") !=
               std::string::npos;
      },
      testing::kServiceWait, 50ms));
  health = testing::HttpRequest(address, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_THAT(health.body, StartsWith("intake: receiving\ndatabase: up, last insert succeeded "));

  const testing::HttpAnswer metrics = testing::HttpRequest(address, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_THAT(metrics.headers, HasSubstr("Content-Type: text/plain; version=0.0.4; charset=utf-8"));
  EXPECT_EQ(testing::HttpRequest(address, "/metrics", "HEAD").body, "");
  EXPECT_EQ(testing::HttpRequest(address, "/").status, 404);
  EXPECT_EQ(testing::HttpRequest(address, "/metrics/x").status, 404);
  const testing::HttpAnswer post = testing::HttpRequest(address, "/metrics", "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_THAT(post.headers, HasSubstr("Allow: GET, HEAD"));
  EXPECT_TRUE(service->Running());
}

TEST_F(MetricsE2e, AnAddressInUseEndsTheStartWithItsLine) {
  // A listening socket of the test's own takes the port.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof local;
  getsockname(taken, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string addr = fmt::format("127.0.0.1:{}", ntohs(local.sin_port));

  testing::TempDir dir;
  std::ofstream(dir / "nimbrel.yaml")
      << "logger:\n  file: " << (dir / "nimbrel.log")
      << "\ngtp:\n  addr: 127.0.0.1:0\nmetrics:\n  addr: " << addr << "\n";
  testing::ChildSpec launch;
  launch.argv = {testing::BinaryDir() + "/nimbrel/nimbrel", "-c", dir / "nimbrel.yaml"};
  launch.captureOutput = true;
  testing::ChildProcess child;
  ASSERT_FALSE(child.Spawn(launch));
  const std::string output = child.ReadOutput();
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_THAT(output, HasSubstr(fmt::format(
                          "metrics.addr err: listen tcp {}: address already in use\n", addr)));
  close(taken);
}

// The stats line, in batch mode: the figures of all lines add up to what was sent and stored.
TEST_F(MetricsE2e, StatsLinesAddUpToWhatWasSentAndStored) {
  testing::TempDir spool;
  ServiceOptions options;
  options.level = "info";
  options.sections = fmt::format(
      "store:\n  mode: batch\n  spool: {}\nmetrics:\n  addr: 127.0.0.1:0\n  logEvery: 1\n",
      spool.path());
  auto service = ServiceHarness::Start(db_, options);
  ASSERT_NE(service, nullptr);
  const std::string address = metricsAddress(*service);
  const std::uint32_t task = randomTaskId();
  for (int i = 0; i < 3; ++i) service->Send(http2Datagram(task));
  ASSERT_EQ(service->WaitForRows(task, 3).size(), 3u);
  // Scraped: the rows came in batches.
  const std::string text = scrapeUntil(address, {{"nimbrel_rows_stored_total", "3"}});
  EXPECT_EQ(samples(text)["nimbrel_batch_rows_sum"], "3");

  const std::regex figures(R"(^stats 1s: received (\d+), .*stored (\d+), insert failed (\d+),)");
  const auto totals = [&] {
    std::array<int, 3> sum{};
    for (const std::string& line : service->Messages("info", "stats 1s: ")) {
      std::smatch match;
      if (!std::regex_search(line, match, figures)) continue;
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += std::stoi(match[i + 1]);
    }
    return sum;
  };
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        return totals() == std::array<int, 3>{3, 3, 0};
      },
      testing::kServiceWait, 100ms))
      << "received, stored, insert failed: " << totals()[0] << ", " << totals()[1] << ", "
      << totals()[2];
  EXPECT_THAT(service->Messages("info", "stats 1s: ").back(),
              HasSubstr("; now: workers busy 0, queued 0, spool 0 bytes, database up"));
}

// A unix datagram socket in the place of systemd's: what the service sends to it.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() { close(fd_); }
  bool bound() const { return bound_; }

  // The next message, or "" when none comes within the harness's bound.
  std::string Next() {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1,
             static_cast<int>(std::chrono::milliseconds(testing::kServiceWait).count())) != 1) {
      return "";
    }
    char message[4096];
    const ssize_t got = recv(fd_, message, sizeof message, 0);
    return got > 0 ? std::string(message, static_cast<std::size_t>(got)) : "";
  }
  // The messages already there.
  std::vector<std::string> Pending() {
    std::vector<std::string> messages;
    char message[4096];
    ssize_t got;
    while ((got = recv(fd_, message, sizeof message, MSG_DONTWAIT)) > 0) {
      messages.emplace_back(message, static_cast<std::size_t>(got));
    }
    return messages;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(MetricsE2e, TellsANotifySocketItIsReadyAndFeedsTheWatchdog) {
  testing::TempDir dir;
  NotifySocket notify(dir / "notify");
  ASSERT_TRUE(notify.bound());
  ServiceOptions options;
  options.level = "info";
  // 200 ms: a keep-alive every 100 ms.
  options.environment = {"NOTIFY_SOCKET=" + (dir / "notify"), "WATCHDOG_USEC=200000"};
  auto service = ServiceHarness::Start(db_, options);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=receiving");
  EXPECT_EQ(notify.Next(), "WATCHDOG=1");
  EXPECT_EQ(notify.Next(), "WATCHDOG=1");
  // Without the metrics keys there is no endpoint and no stats line.
  EXPECT_THAT(service->Messages("info", "metrics"), IsEmpty());
  EXPECT_THAT(service->Messages("info", "stats"), IsEmpty());
}

TEST_F(MetricsE2e, WithoutAWatchdogOnlyReadinessIsSent) {
  testing::TempDir dir;
  NotifySocket notify(dir / "notify");
  ASSERT_TRUE(notify.bound());
  ServiceOptions options;
  options.level = "info";
  options.environment = {"NOTIFY_SOCKET=" + (dir / "notify")};
  auto service = ServiceHarness::Start(db_, options);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=receiving");
  // A datagram handled end to end gives a watchdog thread, had there been one, time to speak.
  const std::uint32_t task = randomTaskId();
  service->Send(http2Datagram(task));
  ASSERT_EQ(service->WaitForRows(task, 1).size(), 1u);
  EXPECT_THAT(notify.Pending(), IsEmpty());
}

// The packaged unit, pointed at the built binary, passes systemd's own check and asks for the
// readiness message and the watchdog that the tests above see the service send.
TEST(PackagedUnit, VerifiesAndWaitsForReadiness) {
  if (testing::runCommand("command -v systemd-analyze").status != 0) {
    GTEST_SKIP() << "systemd-analyze not found (Debian package systemd)";
  }
  const std::string unit = testing::ReadText(testing::SourceDir() + "/packaging/nimbrel.service");
  EXPECT_THAT(unit, HasSubstr("\nType=notify\n"));
  EXPECT_THAT(unit, HasSubstr("\nWatchdogSec="));
  testing::TempDir dir;
  std::ofstream(dir / "nimbrel.service") << std::regex_replace(
      unit, std::regex("/usr/bin/nimbrel "), testing::BinaryDir() + "/nimbrel/nimbrel ");
  const testing::CommandResult verify =
      testing::runCommand("systemd-analyze verify " + testing::shellQuote(dir / "nimbrel.service"));
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, "");
}

// Under ProtectSystem=strict the service writes only where the unit says; batch mode cannot
// start without its spool folder, so every spool folder the documents show must be one of them.
TEST(PackagedUnit, MayWriteEverySpoolFolderTheDocumentsShow) {
  const std::string unit = testing::ReadText(testing::SourceDir() + "/packaging/nimbrel.service");
  ASSERT_THAT(unit, HasSubstr("\nProtectSystem=strict\n"));
  std::vector<std::string> writable;
  const std::regex setting(
      R"(\n(ReadWritePaths|StateDirectory|LogsDirectory|CacheDirectory)=([^\n]*))");
  const std::map<std::string, std::string> under = {{"ReadWritePaths", ""},
                                                    {"StateDirectory", "/var/lib/"},
                                                    {"LogsDirectory", "/var/log/"},
                                                    {"CacheDirectory", "/var/cache/"}};
  for (std::sregex_iterator it(unit.begin(), unit.end(), setting), end; it != end; ++it) {
    std::istringstream paths((*it)[2].str());
    for (std::string path; paths >> path;) writable.push_back(under.at((*it)[1].str()) + path);
  }
  std::size_t shown = 0;
  const std::regex spool(R"((^|\n)[ #]*spool: *(/[^ \n]*))");
  for (const char* document : {"/docs/operating.md", "/packaging/nimbrelconf.yaml"}) {
    const std::string text = testing::ReadText(testing::SourceDir() + document);
    for (std::sregex_iterator it(text.begin(), text.end(), spool), end; it != end; ++it) {
      const std::string folder = (*it)[2].str();
      ++shown;
      EXPECT_TRUE(std::any_of(writable.begin(), writable.end(),
                              [&](const std::string& root) {
                                return folder == root || folder.starts_with(root + "/");
                              }))
          << document << " shows the spool " << folder << ", which the unit keeps read-only";
    }
  }
  EXPECT_GE(shown, 3u);
}

}  // namespace
}  // namespace nimbrel
