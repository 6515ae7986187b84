/*
 * Children start through posix_spawnp or fork, and both ways leave the same state: pid_ while the
 * child is not yet reaped, output_ while a captured pipe is open. Running and Wait reap the child
 * through ended, which stores the result and resets pid_, so later calls answer from the stored
 * values. Captured output has to be read before waiting, because a child that fills the pipe
 * blocks until someone reads it. runCommand and RunInChild keep that order.
 */
#include "test/support/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace nimbrel::testing {
namespace {

// The result points into texts, which must outlive it and stay unchanged. The closing null is how
// exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The end comes only when every copy of the write end is closed, so the caller must close its own
// first. A read error returns what has arrived so far.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// An inherited entry is dropped when an override has the same name: PATH=/bin with the override
// PATH=/opt leaves only PATH=/opt. Overrides that repeat a name are all kept.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& override : overrides) replaced |= nameOf(override) == nameOf(text);
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

MaybeError ChildProcess::Spawn(const ChildSpec& child) {
  int pipeEnds[2] = {-1, -1};
  if (child.captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return Error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. The output files are opened after
  // the pipe is put in place, so a path given along with captureOutput wins for its descriptor.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (child.captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  }
  if (!child.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, child.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!child.stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, child.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Coming after the opens, this leaves relative output paths relative to the test's own folder.
  if (!child.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, child.directory.c_str());
  }
  std::vector<std::string> argv = child.argv;
  std::vector<std::string> environment = mergedEnvironment(child.environment);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> environmentPointers = pointers(environment);
  const int failed = posix_spawnp(&pid_, argv.at(0).c_str(), &actions, nullptr, argvPointers.data(),
                                  environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held its write end, ReadOutput would never see the end of the pipe.
  if (child.captureOutput) {
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
  }
  // posix_spawnp returns the error number instead of setting errno, and pid_ is unspecified after
  // a failure, so it is reset before anything can wait on it.
  if (failed != 0) {
    pid_ = -1;
    return Error("cannot start " + argv[0] + ": " + std::strerror(failed));
  }
  return std::nullopt;
}

MaybeError ChildProcess::Fork(const std::function<void()>& body, bool captureOutput) {
  int pipeEnds[2] = {-1, -1};
  if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return Error(std::string("pipe: ") + std::strerror(errno));
  }
  std::fflush(nullptr);  // or the child would write the parent's buffered output again
  pid_ = ::fork();
  if (pid_ < 0) return Error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    if (captureOutput && ::dup2(pipeEnds[1], 1) < 0) ::_exit(120);
    body();
    // _exit does not flush stdio, so what body printed would be lost without this.
    std::fflush(nullptr);
    ::_exit(0);
  }
  if (captureOutput) {
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
  }
  return std::nullopt;
}

// Blocks until the child and any descendants holding the pipe have closed it. A second call
// returns an empty string.
std::string ChildProcess::ReadOutput() {
  if (output_ < 0) return {};
  std::string text = readToEnd(output_);
  ::close(output_);
  output_ = -1;
  return text;
}

// A child ended by SIGKILL (9) gets status 137. Resetting pid_ keeps later calls from signalling
// or awaiting a process id the system may have reused.
void ChildProcess::ended(int waitStatus) {
  signal_ = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  status_ = signal_ == 0 ? WEXITSTATUS(waitStatus) : 128 + signal_;
  pid_ = -1;
}

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  // With WNOHANG this returns 0 at once while the child runs; after its end the same call reaps
  // it.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  ended(status);
  return false;
}

int ChildProcess::Wait() {
  int status = 0;
  while (pid_ >= 0) {
    if (waitpid(pid_, &status, 0) == pid_) {
      ended(status);
    } else if (errno != EINTR) {
      // Nothing is left to wait for, so the loop must end; status_ keeps its earlier value.
      pid_ = -1;
    }
  }
  return status_;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (Running()) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The child may have ended since the last poll, so this checks again. SIGKILL cannot be
    // caught, which is why Wait needs no time limit.
    if (Running()) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
}

ChildProcess::~ChildProcess() { Stop(); }

CommandResult runCommand(const std::string& command) {
  ChildSpec shell;
  shell.argv = {"/bin/sh", "-c", command};
  shell.captureOutput = true;
  ChildProcess child;
  if (child.Spawn(shell)) return {};
  CommandResult result;
  result.output = child.ReadOutput();
  const int status = child.Wait();
  // A shell ended by a signal keeps the default -1 rather than 128 plus the signal.
  if (child.endSignal() == 0) result.status = status;
  return result;
}

// Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string RunInChild(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "pipe failed";
  ChildProcess child;
  MaybeError error = child.Fork([&] {
    if (!writeAll(ends[1], body())) ::_exit(2);
  });
  ::close(ends[1]);
  // When the fork failed there is no child and Wait returns the initial -1, so the error message
  // is followed by "[child ended with status -1]".
  std::string text = error ? error->message() : readToEnd(ends[0]);
  ::close(ends[0]);
  const int status = child.Wait();
  if (status != 0) text += fmt::format("[child ended with status {}]", status);
  return text;
}

}  // namespace nimbrel::testing
