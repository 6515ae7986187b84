// The intake loop: a counting gate of 1024 slots; a slot is taken before a worker thread starts
// and given back when the worker ends, at a stop. With a configured pool the loop hands over to
// the pool instead.
#include "nimbrel/intake/intake.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <semaphore>
#include <thread>

#include "lib/global/os_error.h"
#include "lib/log/logger.h"
#include "nimbrel/intake/drop_report.h"
#include "nimbrel/intake/intake_pool.h"
#include "nimbrel/intake/intake_stop.h"
#include "nimbrel/intake/receive_buffer_size.h"
#include "nimbrel/intake/udp_address.h"
#include "nimbrel/intake/worker_thread.h"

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

[[noreturn]] void endProcess() {
  std::fflush(nullptr);
  std::exit(1);
}

// A worker that has handled its datagram keeps its slot and goes on as the worker of the next
// one, until a stop is asked for. Handing the slot back to the loop, and the loop handing a
// thread to the next worker, would cost two thread switches and several futex calls per datagram.
void* datagramWorker(void* argument) {
  const auto* intake = static_cast<const Intake*>(argument);
  do {
    try {
      udpProcess(intake->socket, *intake->handler);
    } catch (const std::exception& e) {
      // A handler must not throw; if one does, that datagram is lost but the service goes on.
      log::Error("datagram handler failed:", e.what());
    }
  } while (!intake_stop::requested());
  intake_stop::leave();
  dispatchGate.release();
  return nullptr;
}

}  // namespace

void udpProcess(int socket, const DatagramHandler& handler) {
  auto buffer = std::make_unique<ReceiveBuffer>();  // value-initialised: all zero
  std::size_t n = 0;
  const ssize_t got = ::recv(socket, buffer->data(), buffer->size(), 0);
  // After a stop, an empty receive is the shut-down socket's, not a datagram.
  if (got == 0 && intake_stop::requested()) return;
  if (got < 0) {
    log::Error("failed read udp msg, error: " + errnoText(errno));
    processCounts.receiveFailed.add();
  } else {
    n = static_cast<std::size_t>(got);
    processCounts.received.fetch_add(1, std::memory_order_relaxed);
  }
  processCounts.taken.add();
  // Counted as handled also when the handler throws, so that the busy count comes back down.
  struct CountHandled {
    ~CountHandled() { processCounts.handled.fetch_add(1, std::memory_order_relaxed); }
  } countHandled;
  handler(ReceiveView(*buffer), n);
}

const IntakeCounts& intakeCounts() { return processCounts; }

bool stopIntake(std::chrono::milliseconds grace) {
  const int socket = processCounts.socket.load();
  if (socket < 0) return true;
  const bool settled = intake_stop::stop(socket, processCounts, grace);
  const std::uint64_t received = processCounts.received.load();
  const std::uint64_t handled = processCounts.handled.load();
  if (settled) {
    log::Infof("intake stopped: {} datagrams received, {} handled", received, handled);
  } else {
    log::Errorf("intake stopped after {} ms with datagrams still in hand: {} received, {} handled",
                grace.count(), received, handled);
  }
  return settled;
}

void udpServer(const std::string& addr, const DatagramHandler& handler,
               const IntakeOptions& options) {
  const Checked<UdpAddress> resolved = resolveUdpAddr(addr);
  if (!resolved) {
    log::Error("Failed to ResolveUDPAddr:", resolved.error());
    endProcess();
  }
  const UdpAddress& address = *resolved;
  const int socket = ::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    log::Error("read from connect failed, err:", osError("socket", errno));
    endProcess();
  }
  const int on = 1;
  if (options.reusePort && ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    log::Error("read from connect failed, err:", osError("setsockopt SO_REUSEPORT", errno));
    endProcess();
  }
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    const int code = errno;
    log::Error("read from connect failed, err:", osError("bind " + udpAddrText(address), code));
    endProcess();
  }

  if (options.receiveBuffer > 0) setReceiveBufferSize(socket, options.receiveBuffer);
  processCounts.socket.store(socket);
  if (options.workers > 0) runIntakePool(socket, handler, options, processCounts);

  if (options.receiving) options.receiving();
  if (const int rc = startDropReportThread(processCounts); rc != 0) {
    log::Error("failed to start the drop report:", errnoText(rc));
  }
  Intake intake{socket, &handler};
  bool refused = false;  // the system has refused a worker before: it has been logged
  for (;;) {
    dispatchGate.acquire();
    // Counted before the check, so that a stop either sees the worker or is seen here.
    intake_stop::enter();
    if (intake_stop::requested()) {
      intake_stop::leave();
      intake_stop::park();
    }
    const int rc = startWorkerThread(datagramWorker, &intake);
    if (rc == 0) continue;
    // Out of threads or memory: fewer workers wait until the system allows more. Said once,
    // since at such a limit every handled datagram meets it again.
    intake_stop::leave();
    dispatchGate.release();
    if (!refused) log::Error("failed to start a datagram worker:", errnoText(rc));
    refused = true;
    std::this_thread::sleep_for(kStartRetryPause);
  }
}

}  // namespace nimbrel
