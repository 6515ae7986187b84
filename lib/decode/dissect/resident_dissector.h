// NGAP and PFCP made readable by long-lived dissector processes (nimbrel-dissector), fed packet
// after packet over a socket, instead of one tshark run and one capture file per message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/global/checked.h"
#include "lib/global/mutex.h"

namespace nimbrel::decode {

inline constexpr char kResidentDissectorProgram[] = "nimbrel-dissector";

class ResidentDissectors {
 public:
  // At most count processes of program, looked up on the search path, started when first needed.
  // A timeout of zero lets a packet take as long as it takes.
  ResidentDissectors(std::string program, unsigned count, std::chrono::milliseconds timeout);
  ~ResidentDissectors();  // ends the processes
  ResidentDissectors(const ResidentDissectors&) = delete;
  ResidentDissectors& operator=(const ResidentDissectors&) = delete;

  // Logs "combined out:" and the packet's PDML document at debug level, or the failure as
  // "Failed to exec tshark: resident dissector: <reason>" at error level. A process that fails is
  // ended and a new one takes its place for later packets. Runs nothing when debug lines are not
  // written.
  void Dissect(std::string_view filter, std::int64_t timestamp,
               std::span<const std::uint8_t> packet);

  // The packet's PDML document, or why there is none; logs nothing. For readers that show the
  // document themselves.
  Checked<std::string> Document(std::string_view filter, std::int64_t timestamp,
                                std::span<const std::uint8_t> packet);

 private:
  struct Process {
    pid_t pid = -1;
    int socket = -1;
  };

  Checked<Process> acquire();
  void release(const Process& process);
  void discard();  // a process that failed or never started: its place is free again
  Checked<Process> start();
  // The error a failed exchange leaves, once the process is ended and its status known.
  Error end(const Process& process, const Error& cause);
  // The answer's document.
  Checked<std::string> exchange(const Process& process, const std::string& request);

  const std::string program_;
  const unsigned count_;
  const std::chrono::milliseconds timeout_;
  Mutex mutex_;
  CondVar freed_;
  std::vector<Process> idle_ GUARDED_BY(mutex_);
  unsigned live_ GUARDED_BY(mutex_) = 0;  // started or starting, idle or busy
};

// The decode statuses of ngapDataHandle and pfcpDataHandle when the packets go to resident
// dissectors: always 0, since no capture file is written.
int residentNgapDataHandle(ResidentDissectors& dissectors, std::int64_t timestamp,
                           std::span<const std::uint8_t> packet);
int residentPfcpDataHandle(ResidentDissectors& dissectors, std::int64_t timestamp,
                           std::span<const std::uint8_t> packet);

}  // namespace nimbrel::decode
