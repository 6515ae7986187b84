// Conditions a forked test child (RunInChild) takes on that the test process itself must not:
// private mounts, fewer privileges.
#pragma once

#include <string>

#include "lib/global/error.h"
#include "test/support/child_process.h"

namespace nimbrel::testing {

// Inside RunInChild: a private mount namespace in which folder is an empty read-only tmpfs.
[[nodiscard]] MaybeError MountEmptyReadOnly(const std::string& folder);

// Inside RunInChild: drops the capability that lets root write where permissions forbid it,
// as tests run as root.
[[nodiscard]] MaybeError DropPermissionOverride();

}  // namespace nimbrel::testing
