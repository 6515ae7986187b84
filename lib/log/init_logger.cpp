// From the logger settings of the configuration to the process-wide logger.
#include "lib/log/init_logger.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <string>

#include "lib/log/line_writer.h"
#include "lib/log/logger.h"

namespace nimbrel::log {
namespace {

constexpr std::int64_t kHoursPerDay = 24;

// |hours| as nanoseconds; beyond what nanoseconds can hold the one period spans all times.
std::chrono::nanoseconds periodLength(std::int64_t hours) {
  constexpr std::int64_t kNanosPerHour = 3'600'000'000'000;
  // Integer division rounds down to 2562047 hours, the largest whole count whose nanoseconds fit
  // in 64 bits.
  constexpr std::int64_t kMaxHours = std::numeric_limits<std::int64_t>::max() / kNanosPerHour;
  // Both bounds are tested before the sign is dropped, so the lowest int64 value, which has no
  // positive counterpart, is never negated.
  if (hours > kMaxHours || hours < -kMaxHours) return std::chrono::nanoseconds::max();
  return std::chrono::hours(hours < 0 ? -hours : hours);
}

}  // namespace

Checked<std::shared_ptr<RotatingWriter>> getWriter(std::string_view file, std::int64_t period,
                                                   Clock clock) {
  // Without a period there is nothing to count periods by: one file a day.
  if (period == 0) period = kHoursPerDay;
  // The file name becomes part of the pattern, so conversions in it are parsed along with the
  // suffix; "a.log" with period 6 gives "a.log-%Y%m%d%H", with 24 "a.log-%Y%m%d".
  std::string text(file);
  text += period < kHoursPerDay ? "-%Y%m%d%H" : "-%Y%m%d";
  Checked<NamePattern> parsed = NamePattern::Parse(text);
  if (!parsed) return parsed.error();

  RotatingWriterOptions options{
      .pattern = *std::move(parsed), .period = periodLength(period), .linkPath = std::string(file)};
  // An empty clock must not overwrite the one the options start with.
  if (clock) options.clock = std::move(clock);
  return std::make_shared<RotatingWriter>(std::move(options));
}

Checked<std::shared_ptr<WriteSyncer>> getLogWriter(std::string_view file, std::int64_t period) {
  Checked<std::shared_ptr<RotatingWriter>> made = getWriter(file, period);
  if (!made) return made.error();
  return addSync(*std::move(made));
}

MaybeError InitLogger(std::string_view file, std::int64_t period, std::int64_t count,
                      std::string_view prefix, LogLevel level) {
  Checked<std::shared_ptr<WriteSyncer>> made = getLogWriter(file, period);
  if (!made) return made.error();
  InstallLogger(NewDovrLogger3(*std::move(made), prefix, kServiceFlags, level));
  // The period is shown as configured: 0 stays 0 here, although getWriter turns its own copy into
  // 24.
  const std::string line = fmt::format("logFile={}, period={}, count={}, prefix={}, logLevel={}\n",
                                       file, period, count, prefix, GetLevelString());
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output is usually block-buffered when it is a pipe or file; without the flush the
  // line could stay unseen while the service runs.
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace nimbrel::log
