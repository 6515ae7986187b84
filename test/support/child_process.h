// The one way tests run a child process: a program (a command line), or a function in a forked
// copy of the test process, with its own environment, folder and outputs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/global/error.h"

namespace nimbrel::testing {

struct ChildSpec {
  std::vector<std::string> argv;         // argv[0] is the program, a path or a name on PATH
  std::vector<std::string> environment;  // "NAME=value", set over the test's own environment
  std::string directory;                 // working folder; empty: the test's own
  // Created; empty: the test's own. Standard input is /dev/null.
  std::string stdoutPath, stderrPath;
  // Both outputs into one pipe instead, in the order written, read by ReadOutput.
  bool captureOutput = false;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // stops the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] MaybeError Spawn(const ChildSpec& child);
  // Runs body in a forked copy of this process, which ends with status 0 when body returns
  // (without exit handlers: they belong to the test run). With captureOutput, what body writes
  // to descriptor 1 is read by ReadOutput. Call it while the test runs no other threads.
  [[nodiscard]] MaybeError Fork(const std::function<void()>& body, bool captureOutput = false);

  // Everything the child writes to the captured outputs, up to their end.
  std::string ReadOutput();
  // True while the child has not ended; once it has, exitStatus() tells how.
  bool Running();
  // Waits for the end and returns exitStatus().
  int Wait();
  // The exit status, or 128 + the signal that ended it; -1 while it runs.
  int exitStatus() const { return status_; }
  // The signal that ended the child, 0 when it exited by itself (or still runs).
  int endSignal() const { return signal_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, and SIGKILL when the child has not ended within grace.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  void ended(int waitStatus);

  pid_t pid_ = -1;
  int status_ = -1;
  int signal_ = 0;
  int output_ = -1;  // the read end of the captured outputs
};

struct CommandResult {
  int status = -1;     // the exit status, or -1 when the command did not end normally
  std::string output;  // standard output and standard error together
};

// Runs command through /bin/sh and waits for it.
CommandResult runCommand(const std::string& command);

// text in single quotes for /bin/sh.
std::string shellQuote(std::string_view text);

// Runs body in a forked child and returns the text it returned. A child that does not end
// normally adds a note on how it ended. For conditions the test process itself must not take
// on: private mounts, fewer privileges, another umask.
std::string RunInChild(const std::function<std::string()>& body);

// The environment of this process with the entries of overrides put in place of or beside its own.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides);

}  // namespace nimbrel::testing
