// NGAP and PFCP made readable: the packet is written as a capture file under /tmp and tshark
// prints it as PDML into the debug log.
#include "nimbrel/decode/dissector.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "lib/global/error.h"
#include "lib/log/logger.h"
#include "nimbrel/decode/os_error.h"
#include "nimbrel/decode/pcap_writer.h"

extern char** environ;

namespace nimbrel::decode {
namespace {

constexpr char kDissector[] = "tshark";
constexpr std::size_t kReadChunk = 64 * 1024;

// Capture file names depend on protocol and timestamp only, so two messages alike would share a
// file. Holding the name from the write until the dissector has ended keeps each run on the
// file its own message wrote.
class NameLocks {
 public:
  class Hold {
   public:
    Hold(NameLocks& locks, const std::string& name) : locks_(locks), name_(name) {
      locks_.lock(name_);
    }
    ~Hold() { locks_.unlock(name_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    NameLocks& locks_;
    const std::string& name_;
  };

 private:
  void lock(const std::string& name) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_.contains(name); });
    held_.insert(name);
  }
  void unlock(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(name);
    }
    // Only messages that collided on a name wait here, so waking them all costs little.
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_set<std::string> held_;
};

// One dissector run costs about half a second of CPU and 160 MiB of memory, so no more run at
// once than there are processors; further runs are admitted one by one in arrival order.
class RunSlots {
 public:
  class Hold {
   public:
    explicit Hold(RunSlots& slots) : slots_(slots) { slots_.acquire(); }
    ~Hold() { slots_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    RunSlots& slots_;
  };

  explicit RunSlots(unsigned count) : free_(count) {}

 private:
  struct Waiter {
    std::condition_variable admitted_signal;
    bool admitted = false;
  };

  void acquire() {
    std::unique_lock lock(mutex_);
    if (free_ > 0 && waiting_.empty()) {
      --free_;
      return;
    }
    Waiter self;
    waiting_.push_back(&self);
    self.admitted_signal.wait(lock, [&] { return self.admitted; });
  }
  // Hands the slot straight to the longest waiter, so a newcomer cannot overtake it.
  void release() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->admitted = true;
    next->admitted_signal.notify_one();  // under the lock: the waiter's frame outlives this
  }

  std::mutex mutex_;
  unsigned free_;
  std::deque<Waiter*> waiting_;
};

// Never destroyed: workers may still be dissecting while the process exits.
NameLocks& nameLocks() {
  static NameLocks& locks = *new NameLocks;
  return locks;
}

RunSlots& runSlots() {
  static RunSlots& slots = *new RunSlots(std::max(1u, std::thread::hardware_concurrency()));
  return slots;
}

// Starts the dissector on /dev/null as input and one pipe as both outputs, so the two arrive in
// the order written. The pipe is drained to its end before waiting, or a large output would
// block the dissector for ever.
MaybeError runDissector(char* const argv[], std::string& output) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return Error("pipe: " + errnoText(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  // The dissector starts with default signal handling, whatever this worker blocks or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawnError = posix_spawnp(&pid, kDissector, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawnError != 0) {
    close(pipeEnds[0]);
    if (spawnError == ENOENT) {
      return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", kDissector));
    }
    return Error(fmt::format("exec: \"{}\": {}", kDissector, errnoText(spawnError)));
  }

  int readError = 0;
  for (;;) {
    const std::size_t used = output.size();
    output.resize(used + kReadChunk);
    const ssize_t got = read(pipeEnds[0], output.data() + used, kReadChunk);
    const int error = got < 0 ? errno : 0;
    output.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0 || error == EINTR) continue;
    readError = error;
    break;
  }
  close(pipeEnds[0]);  // after a read failure this ends a dissector still writing

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error("wait: " + errnoText(errno));
  }
  if (readError != 0) return Error("read output: " + errnoText(readError));
  return exitError(status);
}

// Writes the capture file for the message and runs the dissector on it. False when the file
// cannot be written; the run's own outcome is only logged.
bool writeAndDissect(std::string_view prefix, const std::string& filter, std::int64_t timestamp,
                     std::span<const std::uint8_t> packet) {
  const std::string path = fmt::format("/tmp/{}{}.pcap", prefix, timestamp);
  NameLocks::Hold hold(nameLocks(), path);
  if (MaybeError error = WriteEmptyPcap(path, timestamp, packet.size(), packet)) {
    log::Error("Failed to tshark:", *error);
    return false;
  }
  execTshark(path, filter);
  return true;
}

}  // namespace

int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) {
  static const std::string filter = "ngap";
  return writeAndDissect("ng", filter, timestamp, packet) ? 0 : -1;
}

int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) {
  static const std::string filter = "pfcp";
  writeAndDissect("pf", filter, timestamp, packet);
  return 0;
}

void execTshark(const std::string& path, const std::string& filter) {
  std::string input = "-r" + path;
  std::string display = "-Y" + filter;
  std::string format = "-T";
  std::string pdml = "pdml";
  std::string program = kDissector;
  char* const argv[] = {program.data(), input.data(), display.data(),
                        format.data(),  pdml.data(),  nullptr};
  std::string output;
  MaybeError error;
  {
    RunSlots::Hold slot(runSlots());
    error = runDissector(argv, output);
  }
  if (error) {
    log::Error("Failed to exec tshark:", *error);
    return;
  }
  log::Debug("combined out:", output);
}

}  // namespace nimbrel::decode
