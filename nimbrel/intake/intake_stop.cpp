// A shut-down socket (SHUT_RD) still hands out the datagrams queued on it, then makes every
// receive return at once with nothing; the receiving threads check for the stop after each
// receive, so none waits for ever and none takes a datagram that arrives after it has seen the
// stop. The flag and the active count are sequentially consistent: a thread that enters after
// the stop has begun sees the flag, and the stop sees every thread that entered before.
#include "nimbrel/intake/intake_stop.h"

#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace nimbrel::intake_stop {
namespace {

constexpr std::chrono::milliseconds kPollPause{10};

std::atomic<bool> stopRequested{false};
std::atomic<long> activeReceivers{0};

}  // namespace

bool requested() { return stopRequested.load(); }

void enter() { activeReceivers.fetch_add(1); }

void leave() { activeReceivers.fetch_sub(1); }

void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool stop(int socket, const IntakeCounts& counts, std::chrono::milliseconds grace) {
  stopRequested.store(true);
  // On a socket that is not connected the call reports ENOTCONN, but the shut-down takes effect
  // and wakes the waiting receivers all the same.
  ::shutdown(socket, SHUT_RD);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // Once no receiving thread is active, every count they raised is seen here; a count of the
    // workers read before it moved only makes the wait longer.
    const bool settled = activeReceivers.load() == 0 && counts.busy() == 0 && counts.queued() == 0;
    if (settled) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
}

}  // namespace nimbrel::intake_stop
