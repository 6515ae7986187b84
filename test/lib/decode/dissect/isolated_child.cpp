// Mounts and privileges of a forked test child.
#include "test/lib/decode/dissect/isolated_child.h"

#include <fmt/format.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbrel::testing {
namespace {

// Reads errno, so it has to run right after the failed call, before anything else can overwrite
// it.
Error systemError(const char* what) { return Error(fmt::format("{}: {}", what, strerror(errno))); }

}  // namespace

MaybeError MountEmptyReadOnly(const std::string& folder) {
  // Comes first, because without a namespace of its own the child would apply both mounts below to
  // the test process's.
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
  // Version 3 carries 64 capability bits as two 32-bit elements, so capget fills both.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return systemError("capget");
  // CAP_DAC_OVERRIDE is bit 1, in the low element; the permitted set goes back as read.
  data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
  if (syscall(SYS_capset, &header, data) != 0) return systemError("capset");
  return std::nullopt;
}

}  // namespace nimbrel::testing
