// Prometheus's own checker of the text exposition format (Debian package prometheus).
#pragma once

#include <optional>
#include <string>

#include "test/support/child_process.h"

namespace nimbrel::testing {

// Runs "promtool check metrics" on text: its status (0 when it accepts the text) and what it
// said. Nothing when promtool is not installed.
std::optional<CommandResult> PromtoolCheckMetrics(const std::string& text);

// The reason a test gives when it skips for want of promtool.
inline constexpr char kNoPromtool[] =
    "promtool not found: install the Debian package prometheus (scripts/install-deps does)";

}  // namespace nimbrel::testing
