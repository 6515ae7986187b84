/*
 * Runs the built service as a child process in a folder of its own and lets a test drive it over
 * UDP and observe it through the database and its log files. Starting writes the configuration,
 * spawns the binary, waits for its socket and only then opens the sender and the database
 * connection, so sending and reading rows need a start that returned an object. Results arrive
 * asynchronously, so the waiting methods query or reread until enough is there or kServiceWait has
 * passed. Destruction stops the child and, if the test has failed, prints what it wrote.
 */
#include "test/e2e/service_harness.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace nimbrel::testing {
namespace {

using std::chrono::steady_clock;

// Sixteen characters long, so the level begins at offset 16. LogEntries cuts lines at fixed
// offsets (16, 21 and 41) that have to move if this prefix changes length.
constexpr std::string_view kLinePrefix = "[zelm:nimbrel] [";
constexpr auto kPoll = std::chrono::milliseconds(50);

// A UDP port on the loopback address that nothing is bound to right now.
std::uint16_t freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
  // back. The socket is closed before returning so that the service can bind that number.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Whether the process pid has a socket bound to 127.0.0.1:port, read from /proc so that the
// look does not itself take the port away from the service. Other processes may share the port
// (gtp.reusePort): the socket is matched by its inode among pid's descriptors.
bool udpPortBoundBy(std::uint16_t port, pid_t pid) {
  std::ifstream table("/proc/net/udp");
  const std::string wanted = fmt::format("0100007F:{:04X}", port);
  std::set<std::string> sockets;
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // Each socket sharing the port has a row of its own, so all the inodes are collected. The text
    // has the form that a socket's link in /proc/<pid>/fd shows.
    if (local == wanted) sockets.insert(fmt::format("socket:[{}]", inode));
  }
  std::error_code gone;
  for (const auto& entry :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), gone)) {
    std::error_code closed;
    // A descriptor closed during the walk gives an empty link target, which matches nothing in the
    // set.
    if (sockets.contains(std::filesystem::read_symlink(entry.path(), closed).string())) {
      return true;
    }
  }
  return false;
}

// A YAML single-quoted scalar.
std::string yamlQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    // A quote inside the scalar is written twice, so it's becomes 'it''s'. Backslashes need no
    // treatment in this style.
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

std::string configuration(const std::string& logFile, const std::string& level,
                          const std::string& address, bool reusePort, const TestDatabase& db,
                          const std::string& database) {
  return fmt::format(
      "logger:\n"
      "  file: {}\n"
      "  level: {}\n"
      "  duration: 24\n"
      "  count: 7\n"
      "gtp:\n"
      "  addr: {}\n"
      "  reusePort: {}\n"
      "database:\n"
      "  type: mysql\n"
      "  user: {}\n"
      "  password: {}\n"
      "  host: {}\n"
      "  port: {}\n"
      "  name: {}\n",
      yamlQuote(logFile), yamlQuote(level), yamlQuote(address), reusePort, yamlQuote(db.user),
      yamlQuote(db.password), yamlQuote(db.host), yamlQuote(db.port), yamlQuote(database));
}

}  // namespace

std::unique_ptr<ServiceHarness> ServiceHarness::Start(const TestDatabase& db,
                                                      ServiceOptions options) {
  std::unique_ptr<ServiceHarness> service(new ServiceHarness());
  const std::string database = options.database.empty() ? db.name : options.database;
  service->port_ = freeUdpPort();
  service->address_ = fmt::format("127.0.0.1:{}", service->port_);
  if (!options.address.empty()) {
    service->address_ = options.address;
    service->port_ = static_cast<std::uint16_t>(
        std::stoi(options.address.substr(options.address.rfind(':') + 1)));
  }
  std::string logFile = options.logFile;
  if (logFile.empty()) {
    std::filesystem::create_directories(service->dir_ / "log");
    logFile = service->dir_ / "log/nimbrel.log";
  }
  const std::string config = service->dir_ / "nimbrel.yaml";
  // The stream is a temporary, closed at the end of this statement, so the whole configuration is
  // in the file before the child is spawned.
  std::ofstream(config) << configuration(logFile, options.level, service->address_,
                                         options.reusePort, db, database)
                        << options.sections;

  ChildSpec child;
  // A wrapper's words come first and the service's command line becomes its arguments. The wrapper
  // has to end up as the service under the same pid, because the wait for the socket looks only at
  // the spawned process.
  child.argv = options.wrapper;
  for (std::string argument : {BinaryDir() + "/nimbrel/nimbrel", std::string("-c"), config}) {
    child.argv.push_back(std::move(argument));
  }
  child.environment = options.environment;
  child.directory = service->dir_.path();
  child.stdoutPath = service->dir_ / "stdout";
  child.stderrPath = service->dir_ / "stderr";
  if (auto error = service->child_.Spawn(child)) {
    ADD_FAILURE() << error->message();
    return nullptr;
  }
  // UDP gives no sign of a lost datagram, so nothing may be sent before the socket is bound. On an
  // early return the destructor stops the child.
  if (!service->waitUntilBound()) return nullptr;
  Checked<std::unique_ptr<tracegen::UdpSender>> sender =
      tracegen::UdpSender::Open(service->address_);
  if (!sender) {
    ADD_FAILURE() << sender.error().message();
    return nullptr;
  }
  service->sender_ = *std::move(sender);
  service->store_ = SqlConnection::Connect(db, database);
  if (!service->store_) return nullptr;
  return service;
}

int ServiceHarness::Terminate(std::chrono::milliseconds grace) {
  child_.Stop(grace);
  return child_.exitStatus();
}

int ServiceHarness::Kill() {
  ::kill(child_.pid(), SIGKILL);
  return child_.Wait();
}

bool ServiceHarness::waitUntilBound() {
  const auto deadline = steady_clock::now() + kServiceWait;
  while (steady_clock::now() < deadline) {
    // Checked on every round, so that a service that ends early is reported with its status at
    // once instead of after the full wait.
    if (!child_.Running()) {
      ADD_FAILURE() << "the service ended with status " << child_.exitStatus();
      return false;
    }
    if (udpPortBoundBy(port_, child_.pid())) return true;
    std::this_thread::sleep_for(kPoll);
  }
  ADD_FAILURE() << "the service did not bind " << address_;
  return false;
}

ServiceHarness::~ServiceHarness() {
  // Stopped before its files are read, so that the printed output includes what it wrote while
  // shutting down.
  child_.Stop();
  if (::testing::Test::HasFailure()) {
    std::cerr << "---- service stdout\n"
              << Stdout() << "---- service stderr\n"
              << Stderr() << "---- service log (last 80 entries)\n";
    const std::vector<LogEntry> entries = LogEntries();
    // The comparison keeps the unsigned subtraction from wrapping: 200 entries start at 120, 30
    // entries at 0.
    for (std::size_t i = entries.size() > 80 ? entries.size() - 80 : 0; i < entries.size(); ++i) {
      std::cerr << entries[i].level << "|" << entries[i].message << "\n";
    }
  }
}

void ServiceHarness::Send(std::span<const std::uint8_t> datagram) {
  if (auto error = sender_->Send(datagram)) ADD_FAILURE() << error->message();
}

std::vector<TraceData> ServiceHarness::Rows(std::int64_t taskId) {
  return store_->TraceRows(taskId);
}

std::vector<TraceData> ServiceHarness::WaitForRows(std::int64_t taskId, std::size_t count) {
  const auto deadline = steady_clock::now() + kServiceWait;
  std::vector<TraceData> rows = Rows(taskId);
  // Stops at count rows or more. After the deadline the last result is returned, even if short, so
  // callers check the size themselves.
  while (rows.size() < count && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll * 2);
    rows = Rows(taskId);
  }
  return rows;
}

std::vector<LogEntry> ServiceHarness::LogEntries() const {
  // The log files are named after the log link with the day appended; read them in order. A
  // service given a log file elsewhere has none here.
  std::vector<std::string> files;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "log", missing)) {
    const std::string name = entry.path().filename().string();
    // The dash leaves out the link nimbrel.log, whose entries would otherwise be read twice.
    if (name.starts_with("nimbrel.log-") && entry.is_regular_file()) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<LogEntry> entries;
  for (const std::string& file : files) {
    std::istringstream text(testing::ReadText(file));
    std::string line;
    while (std::getline(text, line)) {
      if (line.starts_with(kLinePrefix) && line.size() > 21) {
        // "[zelm:nimbrel] [debug] 2026/12/15 13:00:00.000000 file.cpp:12: message"
        std::string level = line.substr(16, 5);
        // Shorter levels are padded to five characters, so "info " becomes "info" and Messages can
        // compare for equality.
        level.erase(level.find_last_not_of(' ') + 1);
        // The search starts at the last digit of the seconds. In the sample line it passes the
        // colon in file.cpp:12, which no blank follows, and stops at the one after 12.
        const std::size_t colon = line.find(": ", 41);
        entries.push_back({level, colon == std::string::npos ? line : line.substr(colon + 2)});
      } else if (!entries.empty()) {
        // A line without the prefix continues the entry before it, so a message of several lines
        // stays one entry. Such lines ahead of the first entry are dropped.
        entries.back().message += "\n" + line;
      }
    }
  }
  return entries;
}

std::vector<std::string> ServiceHarness::Messages(std::string_view level,
                                                  std::string_view prefix) const {
  std::vector<std::string> found;
  for (const LogEntry& entry : LogEntries()) {
    if (entry.level == level && entry.message.starts_with(prefix)) found.push_back(entry.message);
  }
  return found;
}

bool ServiceHarness::WaitForLog(std::string_view level, std::string_view prefix,
                                std::size_t count) const {
  const auto deadline = steady_clock::now() + kServiceWait;
  // Counts matches since the start of the log, not since the call: waiting for a second occurrence
  // of a line needs count 2, and a line already logged returns at once.
  while (Messages(level, prefix).size() < count) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

std::string ServiceHarness::Stdout() const { return testing::ReadText(dir_ / "stdout"); }
std::string ServiceHarness::Stderr() const { return testing::ReadText(dir_ / "stderr"); }

}  // namespace nimbrel::testing
