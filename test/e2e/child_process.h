// A program run as a child process with its own environment, folder and output files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/global/error.h"

namespace nimbrel::testing {

struct ChildSpec {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // "NAME=value", set over the test's own environment
  std::string directory;                 // working folder
  std::string stdoutPath, stderrPath;    // created; standard input is /dev/null
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // stops the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] MaybeError Spawn(const ChildSpec& child);
  // True while the child has not ended; once it has, exitStatus() tells how.
  bool Running();
  // The exit status, or 128 + the signal that ended it; -1 while it runs.
  int exitStatus() const { return status_; }
  // SIGTERM, and SIGKILL when the child has not ended within grace.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The environment of this process with the entries of overrides put in place of or beside its own.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides);

}  // namespace nimbrel::testing
