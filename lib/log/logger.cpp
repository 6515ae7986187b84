// The leveled logger: six line writers over one output writer, and the process-wide instance.
#include "lib/log/logger.h"

#include <atomic>
#include <vector>

#include "lib/global/mutex.h"

namespace nimbrel::log {
namespace {

// Indexed by level, so the order must follow kTrace to kFatal. With prefix "core", level 2 gives
// "[core] [info ] "; the padding keeps messages aligned.
constexpr std::array<std::string_view, 6> kPrefixFormats = {
    "[{}] [trace] ", "[{}] [debug] ", "[{}] [info ] ",
    "[{}] [warn ] ", "[{}] [error] ", "[{}] [fatal] ",
};

std::atomic<DovrLogger*> g_logger{nullptr};

}  // namespace

std::string_view LevelName(LogLevel level) {
  static constexpr std::array<std::string_view, 7> kNames = {"trace", "debug", "info", "warn",
                                                             "error", "fatal", "off"};
  // Tested before the cast, which would turn -1 into a huge index.
  if (level < 0 || level >= static_cast<LogLevel>(kNames.size())) return "unknown";
  return kNames[static_cast<std::size_t>(level)];
}

DovrLogger::DovrLogger(std::shared_ptr<Writer> out, std::string_view prefix, int flags,
                       LogLevel level)
    : level_(level) {
  for (std::size_t i = 0; i < writers_.size(); ++i) {
    // The format is picked at run time, hence fmt::runtime. Each LineWriter has its own mutex, so
    // lines of different levels can reach the shared out at the same time, and out must do its own
    // locking, as RotatingWriter does.
    writers_[i] = std::make_unique<LineWriter>(fmt::format(fmt::runtime(kPrefixFormats[i]), prefix),
                                               flags, out);
  }
}

void DovrLogger::Output(LogLevel level, const std::source_location& where,
                        std::string_view message) {
  // Guards the array index only: kOff is 6, one past the last writer. The logger's own level is
  // tested beforehand, through Enabled in print and printf.
  if (level < kTrace || level > kFatal) return;
  writers_[static_cast<std::size_t>(level)]->Output(where, message);
}

std::unique_ptr<DovrLogger> NewDovrLogger3(std::shared_ptr<Writer> out, std::string_view prefix,
                                           int flags, LogLevel level) {
  return std::make_unique<DovrLogger>(std::move(out), prefix, flags, level);
}

namespace {

// Every logger installed, kept for the whole process: a worker may still hold an earlier one.
struct InstalledLoggers {
  Mutex mutex;
  std::vector<std::unique_ptr<DovrLogger>> kept GUARDED_BY(mutex);
};

}  // namespace

void InstallLogger(std::unique_ptr<DovrLogger> logger) {
  static InstalledLoggers& installed = *new InstalledLoggers;  // never destroyed
  MutexLock lock(installed.mutex);
  // Stored before the move below leaves logger null. The release pairs with the acquire in
  // ProcessLogger, so a thread that sees the pointer also sees the finished logger.
  g_logger.store(logger.get(), std::memory_order_release);
  installed.kept.push_back(std::move(logger));
}

DovrLogger* ProcessLogger() { return g_logger.load(std::memory_order_acquire); }

LogLevel GetLevel() {
  // Loaded once, so the null test and the call use the same logger even if another is installed in
  // between.
  DovrLogger* logger = ProcessLogger();
  return logger ? logger->Level() : kOff;
}

std::string_view GetLevelString() {
  DovrLogger* logger = ProcessLogger();
  return logger ? logger->LevelString() : LevelName(kOff);
}

}  // namespace nimbrel::log
