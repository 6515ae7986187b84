/*
 * Starts a program with posix_spawn and follows it by its process id until its end has been
 * collected. Running() does the collecting without blocking, and Stop() polls through it before
 * resorting to SIGKILL. A pid_ of -1 means there is no child to wait for or signal.
 */
#include "test/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace nimbrel::testing {
namespace {

// The result points into texts, which must outlive it unchanged. The closing null ends the array,
// as posix_spawn expects for arguments and environment.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    // Whole names are compared, so an override of "PATH" leaves "PATHEXT" alone.
    for (const std::string& override : overrides) replaced |= nameOf(override) == nameOf(text);
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

MaybeError ChildProcess::Spawn(const ChildSpec& child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, child.stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added: relative output paths are opened from this process's
  // folder, before the child changes to its own.
  posix_spawn_file_actions_addchdir_np(&actions, child.directory.c_str());
  std::vector<std::string> argv = child.argv;
  std::vector<std::string> environment = mergedEnvironment(child.environment);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> environmentPointers = pointers(environment);
  // posix_spawn returns the error number itself, so the message is built from failed and not from
  // errno.
  const int failed = posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, argvPointers.data(),
                                 environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    pid_ = -1;
    return Error("cannot start " + argv[0] + ": " + std::strerror(failed));
  }
  return std::nullopt;
}

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Once collected, the id may go to another process, so it must not be signalled again.
  pid_ = -1;
  return false;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checks once more, since the child may have ended during the last sleep.
  if (!Running()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = 128 + SIGKILL;
  pid_ = -1;
}

// Can block for the default grace when the child ignores SIGTERM.
ChildProcess::~ChildProcess() { Stop(); }

}  // namespace nimbrel::testing
