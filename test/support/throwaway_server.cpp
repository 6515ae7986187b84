/*
 * Runs a MariaDB server through bash helper scripts, with the server's files in a temporary
 * folder. The constructor picks a free port and creates the store, then reads the port back from
 * the folder's port file; start() reads the same file, so a restart keeps the port. The folder is
 * a member, so it is removed only after the destructor's body has tried to stop the server.
 */
#include "test/support/throwaway_server.h"

#include <fstream>
#include <stdexcept>

#include "test/support/child_process.h"

namespace nimbrel::testing {
namespace {

// Runs a bash snippet with the project's MariaDB helpers loaded; $1... are args.
void runWithMariadbHelpers(const std::string& snippet, const std::vector<std::string>& args) {
  const std::string script =
      "source \"$NIMBREL_SOURCE_DIR/scripts/lib/common.sh\" && "
      "source \"$NIMBREL_SOURCE_DIR/scripts/lib/mariadb.sh\" && " +
      snippet;
  ChildSpec child;
  // The second "bash" becomes $0, so args begin at $1: the folder is $1 and the server options are
  // "${@:2}".
  child.argv = {"bash", "-c", script, "bash"};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  ChildProcess bash;
  if (bash.Spawn(child) || bash.Wait() != 0) {
    throw std::runtime_error("MariaDB helper failed: " + snippet);
  }
}

std::vector<std::string> withFolder(const std::string& folder, std::vector<std::string> options) {
  options.insert(options.begin(), folder);
  return options;
}

}  // namespace

ThrowawayServer::ThrowawayServer(std::vector<std::string> serverOptions)
    : options_(std::move(serverOptions)) {
  runWithMariadbHelpers(
      "mariadb_start \"$1\" \"$(free_port)\" \"${@:2}\" </dev/null && "
      "mariadb_create_store \"$1\" nimbrel_test nimbrel_test test",
      withFolder(dir(), options_));
  std::ifstream(dir() + "/port") >> port_;
}

ThrowawayServer::~ThrowawayServer() {
  // An exception that left the destructor would end the whole test program.
  try {
    stop();
  } catch (const std::exception&) {
  }
}

void ThrowawayServer::start() {
  runWithMariadbHelpers("mariadb_start \"$1\" \"$(cat \"$1/port\")\" \"${@:2}\" </dev/null",
                        withFolder(dir(), options_));
}

void ThrowawayServer::stop() { runWithMariadbHelpers("mariadb_stop \"$1\"", {dir()}); }

TestDatabase ThrowawayServer::database() const {
  return {"127.0.0.1", port_, "nimbrel_test", "nimbrel_test", "test", dir()};
}

}  // namespace nimbrel::testing
