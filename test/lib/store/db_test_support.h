// Test helpers that talk to MariaDB directly: a root session over the server's socket, a
// dedicated user whose logins can be counted, and TCP peers that drop every connection, never
// answer or vanish.
#pragma once

#include <mysql.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/store/connect_plan.h"
#include "lib/store/db_client.h"
#include "lib/wire/trace_data.h"
#include "test/support/test_env.h"

namespace nimbrel::testing {

// The service's default connection parameters.
inline constexpr const char* kDefaultParams =
    "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True";

// Store settings for tests that do not look at how many inserts run at once.
inline constexpr store::StoreSettings kTestStore{.connections = 16};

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
  std::optional<TraceData> traceRow(const std::string& database, std::int64_t id);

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

// Listens on 127.0.0.1 and closes every connection without a word, at once or after holding it
// a while, counting them and the most it held at once.
class DroppingPeer {
 public:
  explicit DroppingPeer(std::chrono::milliseconds hold = std::chrono::milliseconds(0));
  ~DroppingPeer();
  std::string port() const { return std::to_string(port_); }
  int accepted() const { return accepted_.load(); }
  int mostAtOnce();

 private:
  void countOpen(int change);

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  int open_ = 0, most_ = 0;
  std::vector<std::thread> holders_;  // touched by the accepting thread only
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

// Listens on 127.0.0.1, accepts every connection and drops it without a word (no FIN, no
// reset), as a peer whose host went away or a handshake lost in a full accept queue leaves it.
// Needs CAP_NET_ADMIN (TCP repair mode); supported() tells.
class VanishingPeer {
 public:
  VanishingPeer();
  ~VanishingPeer();
  std::string port() const { return std::to_string(port_); }
  bool supported() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> unsupported_{0};
  std::thread thread_;
};

// A TCP port on 127.0.0.1 that nothing is bound to just now.
std::string FreePort();

// The client's plan for a connection with these settings; a test failure, and the plan of no
// settings, when the connection parameters or the plan are refused.
store::ConnectPlan PlanFor(const std::string& user, const std::string& password,
                           const std::string& host, const std::string& port,
                           const std::string& name, const std::string& connParam);

}  // namespace nimbrel::testing
