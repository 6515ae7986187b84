// The service's counts in the Prometheus text exposition format (version 0.0.4), as /metrics
// serves them.
#pragma once

#include <chrono>
#include <string>

#include "nimbrel/metrics/snapshot.h"

namespace nimbrel::metrics {

inline constexpr char kExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Every metric with its HELP and TYPE lines. The database's up gauge is left out while nothing
// has been tried, its timestamps while they have not happened.
std::string ExpositionText(const Snapshot& snapshot);

}  // namespace nimbrel::metrics
