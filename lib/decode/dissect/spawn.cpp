// Starting a dissector process with default signal handling.
#include "lib/decode/dissect/spawn.h"

#include <signal.h>
#include <unistd.h>

namespace nimbrel::decode {

// Gathers the signal mask, signal defaults and optional process group in one attributes object and
// hands it to posix_spawnp, so that the child has them before its program runs.
int spawnDissector(pid_t& pid, const char* program, const posix_spawn_file_actions_t& actions,
                   char* const argv[], bool ownGroup) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // The values set above take effect only through their flags, so a new attribute needs its flag
  // here too.
  posix_spawnattr_setflags(&attributes, flags);
  const int error = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace nimbrel::decode
