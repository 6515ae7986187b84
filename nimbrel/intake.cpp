// The intake loop: a counting gate of 1024 slots; a slot is taken before a worker thread starts
// and given back when the worker has handled its datagram. With a configured pool the loop
// hands over to the pool instead.
#include "nimbrel/intake.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>

#include "lib/log/logger.h"
#include "nimbrel/intake_pool.h"
#include "nimbrel/receive_buffer_size.h"
#include "nimbrel/udp_address.h"
#include "nimbrel/worker_thread.h"

namespace nimbrel {
namespace {

// How long the loop waits before trying again when the system refuses a new thread.
constexpr std::chrono::milliseconds kStartRetryPause{100};

// Exists from program start, before the service's own start-up runs.
std::counting_semaphore<kDispatchSlots> dispatchGate{kDispatchSlots};

IntakeCounts processCounts;

struct Intake {
  int socket;
  const DatagramHandler* handler;
};

std::string systemReason(int code) { return std::system_category().message(code); }

[[noreturn]] void endProcess() {
  std::fflush(nullptr);
  std::exit(1);
}

void* datagramWorker(void* argument) {
  const auto* intake = static_cast<const Intake*>(argument);
  try {
    udpProcess(intake->socket, *intake->handler);
  } catch (const std::exception& e) {
    // A handler must not throw; if one does, that datagram is lost but the service goes on.
    log::Error("datagram handler failed:", e.what());
  }
  processCounts.handled.fetch_add(1, std::memory_order_relaxed);
  dispatchGate.release();
  return nullptr;
}

}  // namespace

void udpProcess(int socket, const DatagramHandler& handler) {
  auto buffer = std::make_unique<ReceiveBuffer>();  // value-initialised: all zero
  std::size_t n = 0;
  const ssize_t got = ::recv(socket, buffer->data(), buffer->size(), 0);
  if (got < 0) {
    log::Error("failed read udp msg, error: " + systemReason(errno));
    processCounts.receiveFailed.add();
  } else {
    n = static_cast<std::size_t>(got);
    processCounts.received.fetch_add(1, std::memory_order_relaxed);
  }
  processCounts.taken.add();
  handler(ReceiveView(*buffer), n);
}

const IntakeCounts& intakeCounts() { return processCounts; }

void udpServer(const std::string& addr, const DatagramHandler& handler,
               const IntakeOptions& options) {
  std::variant<UdpAddress, Error> resolved = resolveUdpAddr(addr);
  if (const Error* error = std::get_if<Error>(&resolved)) {
    log::Error("Failed to ResolveUDPAddr:", *error);
    endProcess();
  }
  const UdpAddress& address = std::get<UdpAddress>(resolved);
  const int socket = ::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    log::Error("read from connect failed, err:", Error("socket: " + systemReason(errno)));
    endProcess();
  }
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    const int code = errno;
    log::Error("read from connect failed, err:",
               Error(fmt::format("bind {}: {}", udpAddrText(address), systemReason(code))));
    endProcess();
  }

  if (options.receiveBuffer > 0) setReceiveBufferSize(socket, options.receiveBuffer);
  processCounts.socket.store(socket, std::memory_order_relaxed);
  if (options.workers > 0) runIntakePool(socket, handler, options, processCounts);

  if (options.receiving) options.receiving();
  Intake intake{socket, &handler};
  bool refused = false;  // the system has refused a worker before: it has been logged
  for (;;) {
    dispatchGate.acquire();
    const int rc = startWorkerThread(datagramWorker, &intake);
    if (rc == 0) continue;
    // Out of threads or memory: fewer workers wait until the system allows more. Said once,
    // since at such a limit every handled datagram meets it again.
    dispatchGate.release();
    if (!refused) log::Error("failed to start a datagram worker:", systemReason(rc));
    refused = true;
    std::this_thread::sleep_for(kStartRetryPause);
  }
}

}  // namespace nimbrel
