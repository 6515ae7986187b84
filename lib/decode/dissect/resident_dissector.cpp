// Long-lived dissector processes: each is started once, fed one framed request at a time over a
// socket and answers with one framed PDML document. A process that crashes, ends or takes too
// long is killed and forgotten; the next packet that needs one starts a fresh one.
#include "lib/decode/dissect/resident_dissector.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "lib/decode/decode_counts.h"
#include "lib/decode/dissect/dissector_framing.h"
#include "lib/decode/dissect/spawn.h"
#include "lib/global/os_error.h"
#include "lib/log/logger.h"

namespace nimbrel::decode {
namespace {

using Clock = std::chrono::steady_clock;

// Loading the dissection library takes seconds; a process that has not said it is ready by then
// is taken as broken.
constexpr std::chrono::seconds kStartLimit{60};

// The cause of a failed exchange when the process closed its end: it ended by itself.
Error ended() { return Error(ErrorCode::kEnded, "ended"); }

// "5s", or "1500ms" for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

// The time left until deadline in poll's milliseconds, or -1 (no limit) without a deadline.
int pollWait(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Waits until fd is ready for events; an error names what was waited for.
MaybeError await(int fd, short events, std::optional<Clock::time_point> deadline,
                 std::chrono::milliseconds limit) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, pollWait(deadline));
    if (ready > 0) return std::nullopt;
    if (ready == 0) {
      return Error(ErrorCode::kTimeout, "no answer within " + limitText(limit));
    }
    if (errno != EINTR) return osError("poll", errno);
  }
}

MaybeError sendAll(int fd, std::string_view bytes, std::optional<Clock::time_point> deadline,
                   std::chrono::milliseconds limit) {
  while (!bytes.empty()) {
    if (MaybeError error = await(fd, POLLOUT, deadline, limit)) return error;
    // MSG_NOSIGNAL: a process that has died must not take the service down with SIGPIPE.
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE || errno == ECONNRESET) return ended();
      return osError("send request", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return std::nullopt;
}

MaybeError receiveExactly(int fd, char* into, std::size_t size,
                          std::optional<Clock::time_point> deadline,
                          std::chrono::milliseconds limit) {
  std::size_t done = 0;
  while (done < size) {
    if (MaybeError error = await(fd, POLLIN, deadline, limit)) return error;
    const ssize_t got = recv(fd, into + done, size - done, MSG_DONTWAIT);
    if (got == 0) return ended();
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ECONNRESET) return ended();
      return osError("receive answer", errno);
    }
    done += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

// One framed answer: its length word, then the document.
Checked<std::string> receiveAnswer(int fd, std::optional<Clock::time_point> deadline,
                                   std::chrono::milliseconds limit) {
  unsigned char word[4];
  if (MaybeError error = receiveExactly(fd, reinterpret_cast<char*>(word), 4, deadline, limit)) {
    return *std::move(error);
  }
  const std::uint64_t size = readLittleEndian(word, 4);
  if (size > kMaxAnswerBytes) {
    return Error(ErrorCode::kMalformed, fmt::format("answer of {} bytes", size));
  }
  std::string document(size, '\0');
  if (MaybeError error = receiveExactly(fd, document.data(), size, deadline, limit)) {
    return *std::move(error);
  }
  return document;
}

std::optional<Clock::time_point> deadlineAfter(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return std::nullopt;
  return Clock::now() + limit;
}

}  // namespace

ResidentDissectors::ResidentDissectors(std::string program, unsigned count,
                                       std::chrono::milliseconds timeout)
    : program_(std::move(program)), count_(std::max(1u, count)), timeout_(timeout) {}

ResidentDissectors::~ResidentDissectors() {
  MutexLock lock(mutex_);
  freed_.wait(lock, [&]() REQUIRES(mutex_) { return idle_.size() == live_; });
  for (const Process& process : idle_) {
    close(process.socket);  // the process ends at the end of its input
    while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void ResidentDissectors::Dissect(std::string_view filter, std::int64_t timestamp,
                                 std::span<const std::uint8_t> packet) {
  if (log::GetLevel() > log::kDebug) return;  // the document would not be written
  const Checked<std::string> document = Document(filter, timestamp, packet);
  if (!document) {
    log::Error("Failed to exec tshark:", "resident dissector: " + document.error().message());
    return;
  }
  log::Debug("combined out:", *document);
}

Checked<std::string> ResidentDissectors::Document(std::string_view filter, std::int64_t timestamp,
                                                  std::span<const std::uint8_t> packet) {
  DissectorCounts& counts = dissectorCounts(filter);
  const auto arrived = Clock::now();
  const Checked<Process> process = acquire();
  decodeCounts().slotWaitNanos.add(
      static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - arrived).count()));
  Checked<std::string> document =
      process ? exchange(*process, encodeDissectRequest(filter, timestamp, packet))
              : Checked<std::string>(process.error());
  if (process && document) {
    release(*process);
  } else if (process) {
    if (document.error().code() == ErrorCode::kTimeout) counts.timeouts.add();
    document = end(*process, document.error());
    discard();
  }
  counts.runs.add();
  if (!document) counts.failures.add();
  return document;
}

Checked<ResidentDissectors::Process> ResidentDissectors::acquire() {
  {
    MutexLock lock(mutex_);
    freed_.wait(lock, [&]() REQUIRES(mutex_) { return !idle_.empty() || live_ < count_; });
    if (!idle_.empty()) {
      const Process process = idle_.back();
      idle_.pop_back();
      return process;
    }
    ++live_;  // this caller starts the process, outside the lock: start-up takes seconds
  }
  Checked<Process> started = start();
  if (!started) discard();
  return started;
}

void ResidentDissectors::release(const Process& process) {
  {
    MutexLock lock(mutex_);
    idle_.push_back(process);
  }
  freed_.notifyAll();
}

void ResidentDissectors::discard() {
  {
    MutexLock lock(mutex_);
    --live_;
  }
  freed_.notifyAll();
}

Checked<ResidentDissectors::Process> ResidentDissectors::start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return osError("socketpair", errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // Nothing else of the service's (sockets, log files, database connections) reaches the process.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string name = program_;
  char* const argv[] = {name.data(), nullptr};
  Process process;
  const int spawnError =
      spawnDissector(process.pid, program_.c_str(), actions, argv, /*ownGroup=*/false);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (spawnError != 0) {
    close(ends[0]);
    if (spawnError == ENOENT) {
      return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", program_));
    }
    return Error(fmt::format("exec: \"{}\": {}", program_, errnoText(spawnError)));
  }
  process.socket = ends[0];
  const Checked<std::string> greeting =
      receiveAnswer(process.socket, Clock::now() + kStartLimit,
                    std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit));
  if (!greeting) return end(process, greeting.error());
  return process;
}

Error ResidentDissectors::end(const Process& process, const Error& cause) {
  kill(process.pid, SIGKILL);  // a process that has already ended keeps its own status
  close(process.socket);
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0) {
    if (errno != EINTR) return cause;
  }
  // A process that ended by itself tells why in its status; one killed here failed for the cause.
  if (cause.code() == ErrorCode::kEnded) {
    if (MaybeError reason = exitError(status)) return *reason;
  }
  return cause;
}

Checked<std::string> ResidentDissectors::exchange(const Process& process,
                                                  const std::string& request) {
  const std::optional<Clock::time_point> deadline = deadlineAfter(timeout_);
  if (MaybeError error = sendAll(process.socket, request, deadline, timeout_)) {
    return *std::move(error);
  }
  return receiveAnswer(process.socket, deadline, timeout_);
}

int residentNgapDataHandle(ResidentDissectors& dissectors, std::int64_t timestamp,
                           std::span<const std::uint8_t> packet) {
  dissectors.Dissect("ngap", timestamp, packet);
  return 0;
}

int residentPfcpDataHandle(ResidentDissectors& dissectors, std::int64_t timestamp,
                           std::span<const std::uint8_t> packet) {
  dissectors.Dissect("pfcp", timestamp, packet);
  return 0;
}

}  // namespace nimbrel::decode
