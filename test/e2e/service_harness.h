// Runs the built service as a child process for whole-process tests: its own configuration, log
// folder and UDP port, the private test database, real datagrams over UDP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/wire/trace_data.h"
#include "test/e2e/trace_store.h"
#include "test/support/child_process.h"
#include "test/support/test_env.h"
#include "tools/tracegen/udp_sender.h"

namespace nimbrel::testing {

// Bound for every wait on the service: dissector runs are slow on a busy machine.
inline constexpr std::chrono::seconds kServiceWait{120};

struct ServiceOptions {
  std::string level = "debug";
  std::string database;                  // the test database when empty
  std::vector<std::string> environment;  // "NAME=value" for the service, e.g. PATH
  // A command the service is run under, its program by full path ({"/usr/bin/unshare", ...});
  // the service's own command line follows it. The command must end by exec'ing the service.
  std::vector<std::string> wrapper;
  std::string logFile;   // logger.file; when empty <dir>/log/nimbrel.log, with the folder made
  std::string sections;  // more of the configuration, e.g. "store:\n  connections: 4\n"
  // gtp.addr, "127.0.0.1:<port>"; when empty a port that nothing is bound to
  std::string address;
  bool reusePort = false;  // gtp.reusePort
};

// One line of the service's log: its level word and its message. A message that holds line
// feeds spans several lines of the file; its own final line feed is cut off.
struct LogEntry {
  std::string level;
  std::string message;
};

class ServiceHarness {
 public:
  // Starts NIMBREL_BINARY_DIR/nimbrel/nimbrel and waits until it has bound its UDP port. Returns
  // null after a test failure when the service does not come up.
  static std::unique_ptr<ServiceHarness> Start(const TestDatabase& db, ServiceOptions options = {});
  // Stops the service (SIGTERM, then SIGKILL); after a failed test, shows its output and log.
  ~ServiceHarness();
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;

  const std::string& address() const { return address_; }  // gtp.addr, "127.0.0.1:<port>"
  const TempDir& dir() const { return dir_; }

  // Sends one datagram to the service over UDP.
  void Send(std::span<const std::uint8_t> datagram);

  std::vector<TraceData> Rows(std::int64_t taskId);
  // Waits until at least count rows with taskId are stored, or kServiceWait has passed; returns
  // the rows there are then.
  std::vector<TraceData> WaitForRows(std::int64_t taskId, std::size_t count);

  std::vector<LogEntry> LogEntries() const;
  // Entries of level whose message begins with prefix.
  std::vector<std::string> Messages(std::string_view level, std::string_view prefix) const;
  // Waits until at least count such entries are in the log; false after kServiceWait.
  bool WaitForLog(std::string_view level, std::string_view prefix, std::size_t count = 1) const;

  std::string Stdout() const;
  std::string Stderr() const;
  // False once the service has ended (it never ends by itself).
  bool Running() { return child_.Running(); }
  // Sends SIGTERM, and SIGKILL when the service has not ended within grace; its exit status
  // (128 + the signal when a signal ended it).
  int Terminate(std::chrono::milliseconds grace);
  // Sends SIGKILL, as a crash or the kernel's out-of-memory killer ends it; 128 + 9.
  int Kill();

 private:
  ServiceHarness() = default;
  bool waitUntilBound();

  TempDir dir_;
  std::string address_;
  std::uint16_t port_ = 0;
  ChildProcess child_;
  std::unique_ptr<tracegen::UdpSender> sender_;
  std::unique_ptr<SqlConnection> store_;
};

}  // namespace nimbrel::testing
