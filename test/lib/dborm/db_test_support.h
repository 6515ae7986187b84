// Test helpers that talk to MariaDB directly: a root session over the server's socket, a
// dedicated user whose logins can be counted, a throwaway server, and a TCP peer that drops
// every connection.
#pragma once

#include <mysql.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/dborm/trace_data.h"
#include "test/support/test_env.h"

namespace nimbrel::testing {

// The service's default connection parameters.
inline constexpr const char* kDefaultParams =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

// A root connection over the server's Unix socket. Failures throw, which fails the test.
class RootSession {
 public:
  explicit RootSession(const std::string& serverDir);
  ~RootSession();
  RootSession(const RootSession&) = delete;
  RootSession& operator=(const RootSession&) = delete;

  void exec(const std::string& sql);
  // Every row of the result; a NULL column is empty.
  std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql);
  // The row of trace_data with this id, read back byte for byte.
  std::optional<dborm::TraceData> traceRow(const std::string& database, std::int64_t id);

 private:
  MYSQL* conn_;
};

// A user of its own, so that its logins can be counted while other tests use the server.
class DedicatedUser {
 public:
  DedicatedUser(RootSession& root, const std::string& database);
  ~DedicatedUser();
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  // Successful logins of this user so far.
  long logins();

 private:
  RootSession& root_;
  std::string name_, password_;
};

// A private server of the test's own, started through scripts/lib/mariadb.sh, with the database
// "nimbrel_test", the table and the user "nimbrel_test" (password "test").
class ThrowawayServer {
 public:
  ThrowawayServer();
  ~ThrowawayServer();
  void start();
  void stop();
  const std::string& port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string port_;
};

// Listens on 127.0.0.1 and closes every connection at once, counting them.
class DroppingPeer {
 public:
  DroppingPeer();
  ~DroppingPeer();
  std::string port() const { return std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Listens on 127.0.0.1 but never accepts: connections complete and then hear nothing.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing is bound to just now.
std::string FreePort();

}  // namespace nimbrel::testing
