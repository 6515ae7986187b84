// The watchdog shows that the process lives and is scheduled; a slow database or dissector does
// not stop it (the metrics and the stats line show those).
#include "nimbrel/app/notify.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace nimbrel {

void NotifyReceiving() {
  if (sd_notify(0, "READY=1\nSTATUS=receiving") <= 0) return;
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  std::thread([usec] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(usec / 2));
      sd_notify(0, "WATCHDOG=1");
    }
  }).detach();
}

}  // namespace nimbrel
