// Starting a dissector process: found on the search path, with the descriptors its caller's file
// actions give it and nothing else inherited but the environment.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace nimbrel::decode {

// posix_spawnp of program with argv and this process's environment. The child starts with no
// signal blocked and every signal at its default, whatever the calling worker blocks or ignores,
// and, with ownGroup, leads a process group of its own so that it can be ended with everything it
// starts. Returns 0 with pid set, or the errno of the failed start.
int spawnDissector(pid_t& pid, const char* program, const posix_spawn_file_actions_t& actions,
                   char* const argv[], bool ownGroup);

}  // namespace nimbrel::decode
