// Stopping the intake cleanly: once a stop is asked for, the receiving threads take no more
// datagrams from the socket, and the stop waits until every datagram they took has been handled,
// so that what the service has received reaches the store before the process ends.
#pragma once

#include <chrono>

#include "nimbrel/intake/intake_counts.h"

namespace nimbrel::intake_stop {

// Whether a stop has been asked for.
bool requested();

// A receiving thread (a datagram worker, the pool's receiving thread, the loop that starts
// workers) counts as active from enter() until leave(): while it may still take a datagram.
void enter();
void leave();

// Where a receiving loop that has seen the stop waits until the process ends.
[[noreturn]] void park();

// Asks for the stop, wakes the threads waiting in a receive on socket, and waits until no
// receiving thread is active and every datagram received has been handled or dropped, at most
// grace. Returns whether that was reached. Once per process.
bool stop(int socket, const IntakeCounts& counts, std::chrono::milliseconds grace);

}  // namespace nimbrel::intake_stop
