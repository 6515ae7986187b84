/*
 * Log lines are collected in a vector in memory: the constructor installs a logger that writes to
 * a Sink, and every reader goes through Lines, which copies the vector under the sink's mutex.
 * Messages and Contains work on that copy, so other threads can keep logging meanwhile.
 */
#include "test/support/captured_log.h"

#include "lib/log/line_writer.h"
#include "lib/log/logger.h"

namespace nimbrel::testing {

class CapturedLog::Sink : public log::Writer {
 public:
  log::WriteResult Write(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(bytes);
    return {bytes.size(), std::nullopt};
  }
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

CapturedLog::CapturedLog(log::LogLevel level) : sink_(std::make_shared<Sink>()) {
  log::InstallLogger(log::NewDovrLogger3(sink_, "zelm:nimbrel", log::kServiceFlags, level));
}

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->lines;
}

std::vector<std::string> CapturedLog::Messages() const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    // "[zelm:nimbrel] [debug] 2026/12/15 13:00:00.000000 file.cpp:12: message\n"
    std::string level = line.substr(16, 5);
    while (!level.empty() && level.back() == ' ') level.pop_back();
    // Index 41 lies in the seconds of the time, past its last colon. The colon in "file.cpp:12"
    // has no space after it, so the first match is the one before the message.
    std::size_t position = line.find(": ", 41);
    std::string message = position == std::string::npos ? line : line.substr(position + 2);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    out.push_back(level + "|" + message);
  }
  return out;
}

// Searches whole lines, so text in the header, such as a file name, matches too.
bool CapturedLog::Contains(const std::string& text) const {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void CapturedLog::Clear() {
  std::lock_guard lock(sink_->mutex);
  sink_->lines.clear();
}

}  // namespace nimbrel::testing
