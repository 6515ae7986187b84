#include "test/support/throwaway_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace nimbrel::testing {
namespace {

// Runs a bash snippet with the project's MariaDB helpers loaded; $1... are args.
void runWithMariadbHelpers(const std::string& snippet, const std::vector<std::string>& args) {
  const std::string script =
      "source \"$NIMBREL_SOURCE_DIR/scripts/lib/common.sh\" && "
      "source \"$NIMBREL_SOURCE_DIR/scripts/lib/mariadb.sh\" && " +
      snippet;
  std::vector<std::string> argv = {"bash", "-c", script, "bash"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp("bash", pointers.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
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
