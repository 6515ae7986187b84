// The rotating log file writer. Every write takes the one lock; the period of the open file is
// kept so that a line inside it costs a clock read, two comparisons and one write(2).
#include "lib/log/rotating_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/global/os_error.h"

namespace nimbrel::log {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// glob names a folder it cannot list only through this callback, which takes no context of its
// own; it runs on the thread that called glob.
thread_local MaybeError listingFailure;

int noteListingFailure(const char* folder, int err) {
  if (!listingFailure) listingFailure = osError(fmt::format("open {}", folder), err);
  return 1;  // stop: a partial list could keep old files for ever without a word
}

std::int64_t nanosSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

WriteResult writeAll(int fd, std::string_view bytes, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {done, osError("write " + name, errno)};
    done += static_cast<std::size_t>(n);
  }
  return {done, std::nullopt};
}

// Closes and removes the lock file when a switch ends, whatever its outcome.
class SwitchLock {
 public:
  SwitchLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SwitchLock() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  SwitchLock(const SwitchLock&) = delete;
  SwitchLock& operator=(const SwitchLock&) = delete;

 private:
  int fd_;
  std::string path_;
};

}  // namespace

RotatingWriter::RotatingWriter(RotatingWriterOptions options)
    : options_(std::move(options)), removalGlob_(options_.pattern.RemovalGlob()) {}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

RotatingWriter::Period RotatingWriter::periodOf(std::int64_t nanos) const {
  const std::int64_t length = options_.period.count();
  // The remainder takes the sign of nanos, as periods are counted from 1970 on.
  const std::int64_t start = nanos - nanos % length;
  const std::int64_t end = start > std::numeric_limits<std::int64_t>::max() - length
                               ? std::numeric_limits<std::int64_t>::max()
                               : start + length;
  return {start, end};
}

std::string RotatingWriter::nameOf(const Period& period) const {
  const time_t seconds =
      std::chrono::floor<std::chrono::seconds>(std::chrono::nanoseconds(period.start)).count();
  struct tm local {};
  localtime_r(&seconds, &local);
  return options_.pattern.Format(local);
}

std::string RotatingWriter::NameFor(std::chrono::system_clock::time_point t) const {
  return nameOf(periodOf(nanosSinceEpoch(t)));
}

WriteResult RotatingWriter::Write(std::string_view bytes) {
  MutexLock lock(mutex_);
  const std::int64_t now = nanosSinceEpoch(options_.clock());
  if (fd_ < 0 || now < current_.start || now >= current_.end) return writeInNewPeriod(now, bytes);
  return writeAll(fd_, bytes, currentName_);
}

WriteResult RotatingWriter::writeInNewPeriod(std::int64_t now, std::string_view bytes) {
  const Period period = periodOf(now);
  std::string name = nameOf(period);
  // Two periods can share a name (a repeated local hour when the clocks go back): same file.
  if (fd_ >= 0 && name == currentName_) {
    current_ = period;
    return writeAll(fd_, bytes, currentName_);
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {0, osError("open " + name, errno)};
  if (MaybeError failed = runSwitch(name, now)) {
    const std::string line = fmt::format("failed to rotate: {}\n", failed->message());
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  currentName_ = std::move(name);
  current_ = period;
  return writeAll(fd_, bytes, currentName_);
}

MaybeError RotatingWriter::runSwitch(const std::string& name, std::int64_t now) const {
  // The lock file keeps two processes from switching to the same file at once.
  std::string lockPath = name + "_lock";
  const int lockFd = ::open(lockPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (lockFd < 0) return osError("open " + lockPath, errno);
  SwitchLock lock(lockFd, std::move(lockPath));

  if (!options_.linkPath.empty()) {
    // The link is built beside the new file and renamed into place, so it never goes missing.
    const std::string staged = name + "_symlink";
    const std::string target = linkTarget(name);
    if (::symlink(target.c_str(), staged.c_str()) != 0) {
      const int err = errno;
      return nimbrel::Error("failed to create new symlink: " +
                            osError(fmt::format("symlink {} {}", target, staged), err).message());
    }
    if (::rename(staged.c_str(), options_.linkPath.c_str()) != 0) {
      const int err = errno;
      nimbrel::Error failed(
          "failed to rename new symlink: " +
          osError(fmt::format("rename {} {}", staged, options_.linkPath), err).message());
      ::unlink(staged.c_str());
      return failed;
    }
  }
  return removeOldFiles(now);
}

// A link's target is read from the link's own folder, so a relative file name that has a
// folder part ("log/nimbrel.log-20240305") is made relative to the link's folder.
std::string RotatingWriter::linkTarget(const std::string& name) const {
  namespace fs = std::filesystem;
  const fs::path file(name);
  if (file.is_absolute() || !file.has_parent_path()) return name;
  fs::path linkFolder = fs::path(options_.linkPath).parent_path().lexically_normal();
  if (linkFolder.empty()) linkFolder = ".";
  const fs::path relative = file.lexically_normal().lexically_relative(linkFolder);
  if (!relative.empty()) return relative.string();
  std::error_code ignored;
  return fs::absolute(file, ignored).string();
}

MaybeError RotatingWriter::removeOldFiles(std::int64_t now) const {
  glob_t found{};
  listingFailure.reset();
  const int listed = ::glob(removalGlob_.c_str(), GLOB_ERR, noteListingFailure, &found);
  if (listed == GLOB_NOMATCH) {
    globfree(&found);
    return std::nullopt;
  }
  if (listed != 0) {
    globfree(&found);
    const std::string reason = listed == GLOB_NOSPACE ? "out of memory"
                               : listingFailure       ? listingFailure->message()
                                                      : "read error";
    return nimbrel::Error(fmt::format("glob {}: {}", removalGlob_, reason));
  }
  const std::int64_t cutoff = now - options_.maxAge.count();
  std::vector<std::string> old;
  for (std::size_t i = 0; i < found.gl_pathc; ++i) {
    const std::string_view path = found.gl_pathv[i];
    if (path.ends_with("_lock") || path.ends_with("_symlink")) continue;
    struct stat target {};
    struct stat own {};
    if (::stat(found.gl_pathv[i], &target) != 0 || ::lstat(found.gl_pathv[i], &own) != 0) continue;
    const std::int64_t modified = target.st_mtim.tv_sec * kNanosPerSecond + target.st_mtim.tv_nsec;
    if (modified > cutoff) continue;
    old.emplace_back(path);
  }
  globfree(&found);
  if (old.empty()) return std::nullopt;
  try {
    std::thread([old = std::move(old)] {
      for (const std::string& path : old) std::remove(path.c_str());
    }).detach();
  } catch (const std::system_error& e) {
    return osError("start removal of old log files", e.code().value());
  }
  return std::nullopt;
}

}  // namespace nimbrel::log
