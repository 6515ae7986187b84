/*
 * Switches a process started as root to an ordinary account and then tests that the switch holds;
 * a step that fails ends the process, so LeaveRoot returns only with no root id left.
 */
#include "lib/decode/dissect/helper/unprivileged_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace nimbrel::dissector_helper {
namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "nimbrel-dissector: %s\n", message.c_str());
  std::exit(2);
}

}  // namespace

bool LeaveRoot() {
  if (getuid() != 0 && geteuid() != 0) return false;
  const char* configured = std::getenv(kUserVariable);
  const std::string name = configured != nullptr && *configured != '\0' ? configured : kDefaultUser;
  uid_t uid = kNobodyId;
  gid_t gid = kNobodyId;
  errno = 0;
  if (const passwd* user = getpwnam(name.c_str())) {
    uid = user->pw_uid;
    gid = user->pw_gid;
  } else if (name != kDefaultUser) {
    fail(std::string(kUserVariable) + ": no user \"" + name + "\"");
  }
  if (uid == 0 || gid == 0) fail(std::string(kUserVariable) + ": \"" + name + "\" is root");
  // Groups go first, because once the user id is no longer 0 the process may not change them.
  // Setting real, effective and saved ids together leaves none to switch back to.
  if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
    fail("cannot become \"" + name + "\": " + std::strerror(errno));
  }
  if (setuid(0) == 0) fail("still root after becoming \"" + name + "\"");
  return true;
}

}  // namespace nimbrel::dissector_helper
