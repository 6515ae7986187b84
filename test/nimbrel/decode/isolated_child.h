// Runs part of a test in a forked copy of the test process, for conditions the test process
// itself must not take on: private mounts, fewer privileges, another umask.
#pragma once

#include <functional>
#include <string>

#include "lib/global/error.h"

namespace nimbrel::testing {

// Runs body in a child process and returns the text it returned. A child that does not end
// normally adds a note on how it ended. Call it while the test runs no other threads.
std::string RunInChild(const std::function<std::string()>& body);

// Inside RunInChild: a private mount namespace in which folder is an empty read-only tmpfs.
[[nodiscard]] MaybeError MountEmptyReadOnly(const std::string& folder);

// Inside RunInChild: drops the capability that lets root write where permissions forbid it,
// as tests run as root.
[[nodiscard]] MaybeError DropPermissionOverride();

}  // namespace nimbrel::testing
