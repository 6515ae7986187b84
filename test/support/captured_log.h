// Installs a process-wide logger that keeps its lines in memory, for tests that check log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/log/log_level.h"
#include "lib/log/writer.h"

namespace nimbrel::testing {

class CapturedLog {
 public:
  // Installs the capturing logger at level (debug by default) with the service's prefix and flags.
  explicit CapturedLog(log::LogLevel level = log::kDebug);

  // Every line written so far, each with its header and final line feed.
  std::vector<std::string> Lines() const;
  // The lines with the header cut off: level word and message, e.g. "debug|ext info [..] ...".
  std::vector<std::string> Messages() const;
  // True when some line's message contains text.
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace nimbrel::testing
