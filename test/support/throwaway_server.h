// A MariaDB server of one test's own, run through scripts/lib/mariadb.sh, for tests that stop
// the server or limit it: the shared test server is never touched.
#pragma once

#include <string>
#include <vector>

#include "test/support/test_env.h"

namespace nimbrel::testing {

// Starts at construction with the database "nimbrel_test", the table and the user
// "nimbrel_test" (password "test"); stopped when the object goes. Failures throw, which fails
// the test.
class ThrowawayServer {
 public:
  // serverOptions come after the usual ones, e.g. "--max-connections=5".
  explicit ThrowawayServer(std::vector<std::string> serverOptions = {});
  ~ThrowawayServer();
  ThrowawayServer(const ThrowawayServer&) = delete;
  ThrowawayServer& operator=(const ThrowawayServer&) = delete;

  // Starts the stopped server again on the same port and data.
  void start();
  void stop();
  const std::string& port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  // The connection settings for the service and the harness.
  TestDatabase database() const;

 private:
  TempDir dir_;
  std::vector<std::string> options_;
  std::string port_;
};

}  // namespace nimbrel::testing
