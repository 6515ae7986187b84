// Forked children for tests that need mounts, privileges or a umask of their own.
#include "test/nimbrel/decode/isolated_child.h"

#include <fmt/format.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbrel::testing {
namespace {

// Reads errno, so call it straight after the failed call, before another one can change it.
Error systemError(const char* what) { return Error(fmt::format("{}: {}", what, strerror(errno))); }

}  // namespace

std::string RunInChild(const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(ends[0]);
    std::string text = body();
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      // write may take only part of the text, so the loop goes on from where it stopped.
      ssize_t written = write(ends[1], at, left);
      if (written <= 0) _exit(2);
      at += written;
      left -= static_cast<std::size_t>(written);
    }
    _exit(0);  // no exit handlers: they belong to the parent's test run
  }
  // While the parent held this write end open, read would never report the end of the text.
  close(ends[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(ends[0]);
  int status = 0;
  // Wait only after reading to the end: a child with more text than the pipe holds blocks until it
  // is read, and waiting first would hang both.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text += fmt::format("[child ended with wait status {}]", status);
  }
  return text;
}

MaybeError MountEmptyReadOnly(const std::string& folder) {
  // This must come before the mounts, which would otherwise change the namespace shared with the
  // parent.
  if (unshare(CLONE_NEWNS) != 0) return systemError("unshare");
  // Keep the new mount from propagating back into the test machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return systemError("mount private");
  }
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
    return systemError("mount tmpfs");
  }
  return std::nullopt;
}

MaybeError DropPermissionOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 splits the capability sets into two 32-bit halves, hence two elements.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return systemError("capget");
  // CAP_DAC_OVERRIDE is below 32, so its bit is in the first half. The permitted set is left as it
  // was.
  data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
  if (syscall(SYS_capset, &header, data) != 0) return systemError("capset");
  return std::nullopt;
}

}  // namespace nimbrel::testing
