// Start-up of the process-wide logger: rotating log files named after the configured file, and
// the logger set-up line on standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/global/checked.h"
#include "lib/log/log_level.h"
#include "lib/log/rotating_writer.h"
#include "lib/log/writer.h"

namespace nimbrel::log {

// Builds the rotating log file writer and the process-wide logger at level, then writes
// "logFile=.., period=.., count=.., prefix=.., logLevel=..\n" to standard output. No log file
// is touched here; the first line opens one. Fails, before anything is set up, when file holds
// a "%" that is not one of the accepted conversions. count is only shown: old log files go by
// age alone. A period of 0 means one file a day.
MaybeError InitLogger(std::string_view file, std::int64_t period, std::int64_t count,
                      std::string_view prefix, LogLevel level);

// The output writer InitLogger logs through: getWriter's writer made a WriteSyncer.
Checked<std::shared_ptr<WriteSyncer>> getLogWriter(std::string_view file, std::int64_t period);

// A rotating writer for file and period (hours): hourly names "<file>-YYYYMMDDHH" below 24,
// daily names "<file>-YYYYMMDD" from 24 on, periods of |period| hours (24 for 0), the log link
// at file, seven days' age limit. clock is for tests; the real clock by default.
Checked<std::shared_ptr<RotatingWriter>> getWriter(std::string_view file, std::int64_t period,
                                                   Clock clock = {});

}  // namespace nimbrel::log
