// Runs the built nimbrel-web as a child process with a configuration of the test's own, and reads
// the address it serves on from its start-up line.
#pragma once

#include <memory>
#include <string>

#include "test/support/child_process.h"
#include "test/support/test_env.h"

namespace nimbrel::testing {

struct WebAccount {
  std::string user, password;
};

// A read-only account on the test database: SELECT on trace_data and nothing else, made as root.
WebAccount CreateReadOnlyAccount(const TestDatabase& db);

class WebProcess {
 public:
  // web holds the lines of the web section (addr defaults to 127.0.0.1:0). Returns null after a
  // test failure when the program does not come up.
  static std::unique_ptr<WebProcess> Start(const TestDatabase& db, const WebAccount& account,
                                           const std::string& web = "");
  ~WebProcess();

  // "127.0.0.1:<port>" and the base URL ("http://127.0.0.1:<port>").
  const std::string& address() const { return address_; }
  const std::string& url() const { return url_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ChildProcess child_;
  std::string address_, url_;
};

// The configuration file text for the account and the web section.
std::string WebConfigText(const TestDatabase& db, const WebAccount& account, const std::string& web,
                          const std::string& logFile);

// A yescrypt hash of password made by libcrypt, as mkpasswd -m yescrypt makes one.
std::string YescryptHash(const std::string& password);

// Runs nimbrel-web with a configuration of these lines to its end: its status and output.
CommandResult RunWebToEnd(const std::string& configText);

}  // namespace nimbrel::testing
