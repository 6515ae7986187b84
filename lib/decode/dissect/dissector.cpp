// NGAP and PFCP made readable: the packet is written as a capture file under /tmp and tshark
// prints it as PDML into the debug log.
#include "lib/decode/dissect/dissector.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string_view>
#include <thread>

#include "lib/decode/decode_counts.h"
#include "lib/decode/dissect/capture_file_keeper.h"
#include "lib/decode/dissect/pcap_writer.h"
#include "lib/decode/dissect/spawn.h"
#include "lib/global/checked.h"
#include "lib/global/fifo_slots.h"
#include "lib/global/os_error.h"
#include "lib/log/logger.h"

namespace nimbrel::decode {
namespace {

constexpr char kDissector[] = "tshark";
constexpr std::size_t kReadChunk = 64 * 1024;

// Never destroyed: workers may still be dissecting while the process exits.
CaptureFileKeeper& captureFileKeeper() {
  static CaptureFileKeeper& keeper = *new CaptureFileKeeper;
  return keeper;
}

// Seconds a run may take; 0 until SetRunTimeout, for no limit.
std::atomic<std::chrono::seconds::rep> runTimeoutSeconds{0};

std::chrono::seconds runTimeout() {
  return std::chrono::seconds(runTimeoutSeconds.load(std::memory_order_relaxed));
}

// One dissector run costs about half a second of CPU and 160 MiB of memory, so no more run at
// once than there are processors; further runs are admitted one by one in arrival order.
FifoSlots& runSlots() {
  static FifoSlots& slots = *new FifoSlots(std::max(1u, std::thread::hardware_concurrency()));
  return slots;
}

// Waits for the ended (or killed) dissector; its wait status.
Checked<int> reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return osError("wait", errno);
  }
  return status;
}

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Milliseconds left for poll: rounded up, so the deadline has passed when poll times out; -1
// without a deadline.
int pollMillis(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

// Waits until fd is readable or closed; false when the deadline comes first. A failing poll
// counts as readable, so the caller's read or close reports on the descriptor itself.
bool awaitReadable(int fd, const Deadline& deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, pollMillis(deadline));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (ready == 0 && deadline && Clock::now() >= *deadline) return false;
  }
}

// Starts the dissector on /dev/null as input and one pipe as both outputs, so the two arrive in
// the order written. It gets no other descriptor of this process: the database connections, the
// UDP socket and the log files are not its business. It leads a process group of its own, so a
// run past its time limit is ended with everything it started. The pipe is drained to its end
// before waiting, or a large output would block the dissector for ever. Its combined output; a
// run past its time limit is counted in counts.
Checked<std::string> runDissector(char* const argv[], std::chrono::seconds timeout,
                                  DissectorCounts& counts) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return osError("pipe", errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int spawnError = spawnDissector(pid, kDissector, actions, argv, /*ownGroup=*/true);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawnError != 0) {
    close(pipeEnds[0]);
    if (spawnError == ENOENT) {
      return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", kDissector));
    }
    return Error(fmt::format("exec: \"{}\": {}", kDissector, errnoText(spawnError)));
  }

  const Deadline deadline = timeout.count() > 0 ? Deadline(started + timeout) : std::nullopt;
  // Readable once the dissector has ended, so its end can be awaited with the deadline too.
  // Called directly: glibc 2.36 declares pidfd_open without C linkage for C++.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) {
    const int code = errno;
    close(pipeEnds[0]);
    kill(-pid, SIGKILL);  // a run that cannot be timed is not left to run
    if (const Checked<int> reaped = reap(pid); !reaped) return reaped.error();
    return osError("pidfd_open", code);
  }
  std::string output;
  bool timedOut = false;
  int readError = 0;
  for (;;) {
    if (!awaitReadable(pipeEnds[0], deadline)) {
      timedOut = true;
      break;
    }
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
  if (!timedOut && !awaitReadable(ended, deadline)) timedOut = true;
  close(ended);
  // Not yet waited for, the dissector's process id still names its group.
  if (timedOut) kill(-pid, SIGKILL);

  const Checked<int> status = reap(pid);
  if (!status) return status.error();
  if (timedOut) {
    counts.timeouts.add();
    return Error(fmt::format("timed out after {} s", timeout.count()));
  }
  if (readError != 0) return osError("read output", readError);
  if (MaybeError failed = exitError(*status)) return *std::move(failed);
  return output;
}

// Writes the capture file for the message and runs the dissector on it; a file that cannot be
// written is logged and costs only the readable form. The run's output goes to a debug line
// only, so above level debug neither the file nor the run would serve anyone.
void writeAndDissect(std::string_view prefix, const std::string& filter, std::int64_t timestamp,
                     std::span<const std::uint8_t> packet) {
  if (log::GetLevel() > log::kDebug) return;
  CaptureFileKeeper::Use use(captureFileKeeper(), fmt::format("/tmp/{}{}.pcap", prefix, timestamp));
  const std::string& path = use.path();
  if (MaybeError error = WriteEmptyPcap(path, timestamp, packet.size(), packet)) {
    log::Error("Failed to tshark:", *error);
    return;
  }
  execTshark(path, filter);
}

}  // namespace

int ngapDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) {
  static const std::string filter = "ngap";
  writeAndDissect("ng", filter, timestamp, packet);
  return 0;
}

int pfcpDataHandle(std::int64_t timestamp, std::span<const std::uint8_t> packet) {
  static const std::string filter = "pfcp";
  writeAndDissect("pf", filter, timestamp, packet);
  return 0;
}

void SetCaptureFileKeep(std::chrono::seconds keep) { captureFileKeeper().setKeep(keep); }

std::size_t KeptCaptureFiles() { return captureFileKeeper().kept(); }

void SetRunTimeout(std::chrono::seconds timeout) {
  // A century is no limit in practice, and keeps the deadline within the clock's range.
  constexpr std::chrono::seconds kLongest = std::chrono::years(100);
  runTimeoutSeconds.store(std::min(timeout, kLongest).count(), std::memory_order_relaxed);
}

void execTshark(const std::string& path, const std::string& filter) {
  std::string input = "-r" + path;
  std::string display = "-Y" + filter;
  std::string format = "-T";
  std::string pdml = "pdml";
  std::string program = kDissector;
  char* const argv[] = {program.data(), input.data(), display.data(),
                        format.data(),  pdml.data(),  nullptr};
  DissectorCounts& counts = dissectorCounts(filter);
  const Checked<std::string> output = [&] {
    const auto arrived = Clock::now();
    FifoSlots::Hold slot(runSlots());
    decodeCounts().slotWaitNanos.add(
        static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - arrived).count()));
    return runDissector(argv, runTimeout(), counts);
  }();
  counts.runs.add();
  if (!output) {
    counts.failures.add();
    log::Error("Failed to exec tshark:", output.error());
    return;
  }
  log::Debug("combined out:", *output);
}

}  // namespace nimbrel::decode
