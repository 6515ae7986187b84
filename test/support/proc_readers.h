// What /proc tells about a process: its threads' system calls and its status fields.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace nimbrel::testing {

// The system call each thread of pid waits in, by thread, the main thread first; a running
// thread reads as -1. Empty when the process is gone.
std::vector<long> threadSyscalls(pid_t pid);

// How many threads of pid wait in the system call numbered call (SYS_recvfrom, ...).
std::size_t threadsInSyscall(pid_t pid, long call);

// Every thread of pid is stopped (state T): a stop signal takes effect a little after kill().
bool allThreadsStopped(pid_t pid);

// A field of /proc/<pid>/status in kB, e.g. "VmRSS"; -1 when there is none.
long statusKb(pid_t pid, const std::string& field);

}  // namespace nimbrel::testing
