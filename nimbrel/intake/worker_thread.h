// Starting a datagram worker thread: detached, on a small stack.
#pragma once

namespace nimbrel {

// Starts run(argument) on a new detached thread; 0, or the system's error code (EAGAIN when it
// allows no more threads or memory).
[[nodiscard]] int startWorkerThread(void* (*run)(void*), void* argument);

}  // namespace nimbrel
