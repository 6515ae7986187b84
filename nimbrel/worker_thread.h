// Starting a datagram worker: on a detached thread with a small stack, reusing a thread whose
// earlier run has finished when one waits.
#pragma once

namespace nimbrel {

// Runs run(argument) on a worker thread: a finished one that waits for work, or a new detached
// one. 0, or the system's error code (EAGAIN when it allows no more threads or memory).
[[nodiscard]] int startWorkerThread(void* (*run)(void*), void* argument);

}  // namespace nimbrel
