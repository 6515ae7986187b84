/*
 * Starts nimbrel-web for the tests and prepares what it needs: a database account, a configuration
 * file and password hashes. Start writes the configuration into the process's own directory,
 * spawns the program and polls its standard output until the serving line gives the address.
 * RunWebToEnd uses the same program for configurations it is expected to exit on. The account must
 * exist in the database before a browser started with it can read rows.
 */
#include "test/web/web_process.h"

#include <crypt.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "test/e2e/trace_store.h"

namespace nimbrel::testing {
namespace {

std::string program() { return BinaryDir() + "/web/nimbrel-web"; }

// The dissector helper the decoded answers need, found on PATH as in an installed system.
std::string pathWithHelper() {
  // The build's helper directory goes first so that it wins over an installed helper.
  const char* path = std::getenv("PATH");
  return "PATH=" + BinaryDir() + "/lib/decode/dissect/helper:" + (path ? path : "/usr/bin");
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

std::string YescryptHash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libcrypt draws the salt from the system, so two calls with one
  // password give different hashes. A count of 0 selects the default cost.
  EXPECT_NE(crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt), nullptr);
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), salt, &data, sizeof data);
  EXPECT_NE(hash, nullptr);
  // The hash points into the local data, so it has to be copied into the returned string here.
  return hash != nullptr ? hash : "";
}

WebAccount CreateReadOnlyAccount(const TestDatabase& db) {
  std::random_device random;
  // Random names let repeated runs on one server create accounts without colliding.
  WebAccount account{fmt::format("web_ro_{:08x}", random()),
                     fmt::format("ro-{:08x}{:08x}", random(), random())};
  const std::unique_ptr<SqlConnection> root = SqlConnection::ConnectRoot(db);
  if (!root) return account;
  // MariaDB identifies an account by user and host together, so both names for the local machine
  // need their own.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const MaybeError created = root->Execute(fmt::format("CREATE USER '{}'@'{}' IDENTIFIED BY '{}'",
                                                         account.user, host, account.password));
    EXPECT_FALSE(created) << created->message();
    const MaybeError granted = root->Execute(
        fmt::format("GRANT SELECT ON `{}`.`trace_data` TO '{}'@'{}'", db.name, account.user, host));
    EXPECT_FALSE(granted) << granted->message();
  }
  return account;
}

std::string WebConfigText(const TestDatabase& db, const WebAccount& account, const std::string& web,
                          const std::string& logFile) {
  // The web lines are pasted in unchanged, so they must bring their two-space indent and final
  // newline. Port 0 lets the system pick a free port.
  std::string section = web.empty() ? "  addr: 127.0.0.1:0\n" : web;
  return fmt::format(
      "logger:\n  file: {}\n  level: info\nweb:\n{}database:\n  user: {}\n  password: \"{}\"\n"
      "  host: {}\n  port: {}\n  name: {}\n",
      logFile, section, account.user, account.password, db.host, db.port, db.name);
}

CommandResult RunWebToEnd(const std::string& configText) {
  const TempDir dir;
  writeText(dir / "web.yaml", configText);
  return runCommand(shellQuote(program()) + " -c " + shellQuote(dir / "web.yaml") + " 2>&1");
}

std::unique_ptr<WebProcess> WebProcess::Start(const TestDatabase& db, const WebAccount& account,
                                              const std::string& web) {
  std::unique_ptr<WebProcess> process(new WebProcess());
  const std::string config = process->dir_ / "web.yaml";
  writeText(config, WebConfigText(db, account, web, process->dir_ / "nimbrel-web.log"));
  const std::string out = process->dir_ / "stdout";
  const MaybeError spawned = process->child_.Spawn(
      {{program(), "-c", config}, {pathWithHelper()}, "", out, process->dir_ / "stderr"});
  if (spawned) {
    ADD_FAILURE() << spawned->message();
    return nullptr;
  }
  constexpr std::string_view kServing = " serving on ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A program that exits early ends the wait at once instead of using up the 30 seconds.
  while (std::chrono::steady_clock::now() < deadline && process->child_.Running()) {
    const std::string text = ReadText(out);
    const std::size_t at = text.find(kServing);
    // Waiting for the newline avoids taking a half-written line, which could cut the port short.
    const std::size_t end = text.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) {
      process->url_ = text.substr(at + kServing.size(), end - at - kServing.size());
      if (process->url_.ends_with('/')) process->url_.pop_back();
      process->address_ = process->url_.substr(process->url_.find("://") + 3);
      return process;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "nimbrel-web did not start: " << ReadText(out)
                << ReadText(process->dir_ / "stderr");
  return nullptr;
}

// Stops the child before the members go, so its directory is not removed while it still runs.
WebProcess::~WebProcess() { child_.Stop(); }

}  // namespace nimbrel::testing
