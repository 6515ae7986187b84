// Readiness and watchdog for the service manager (systemd's notify protocol, through libsystemd).
#pragma once

namespace nimbrel {

// Tells the manager that the service receives (READY=1) and, when the manager asked for a
// watchdog (WATCHDOG_USEC), sends WATCHDOG=1 at half that interval from a thread of its own for
// the rest of the process. Does nothing when no manager listens (NOTIFY_SOCKET unset).
void NotifyReceiving();

}  // namespace nimbrel
