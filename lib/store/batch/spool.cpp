// The spool's files: naming, the size cap, durable appends and removal after replay.
#include "lib/store/batch/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/global/os_error.h"
#include "lib/store/batch/spool_batch.h"
#include "lib/store/batch/spool_frame.h"

namespace nimbrel::store {
namespace {

// Batches are appended as frames to numbered files in one folder, and replay takes the files back
// from the lowest number up. files_, currentFd_ and bytes_ change together under mutex_: an open
// currentFd_ belongs to files_.back(), and bytes_ is the sum of the listed sizes. A file handed
// out by oldest() gets no more appends; it stays listed until remove() or keepAside() takes it
// out.
constexpr std::string_view kSuffix = ".spool";
constexpr std::size_t kNumberDigits = 20;

// Accepts exactly 20 digits and the suffix, so the lock file and names with anything appended are
// passed over: "00000000000000000042.spool" gives 42.
std::optional<std::uint64_t> fileNumber(std::string_view name) {
  if (name.size() != kNumberDigits + kSuffix.size() || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (char c : name.substr(0, kNumberDigits)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

Checked<std::vector<SpoolFile>> listFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return osError("open spool folder " + folder, errno);
  std::vector<SpoolFile> files;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<std::uint64_t> number = fileNumber(entry->d_name);
    if (!number) continue;
    SpoolFile file{*number, folder + "/" + entry->d_name, 0};
    struct stat status {};
    if (::stat(file.path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      file.bytes = static_cast<std::uint64_t>(status.st_size);
      files.push_back(std::move(file));
    }
  }
  ::closedir(dir);
  // readdir promises no order, while oldest() takes the front and Open() numbers on from the back.
  std::sort(files.begin(), files.end(),
            [](const SpoolFile& a, const SpoolFile& b) { return a.number < b.number; });
  return files;
}

// So that a new or removed file's name is as durable as its content.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Loops because write may take only part of the data. Success means that fdatasync has returned
// too, which lets append() count the batch as stored.
MaybeError writeAll(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return osError("write", errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fdatasync(fd) != 0) return osError("fdatasync", errno);
  return std::nullopt;
}

}  // namespace

Checked<std::unique_ptr<Spool>> Spool::Open(const std::string& folder, std::uint64_t capBytes) {
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    return osError("create spool folder " + folder, errno);
  }
  const std::string lockPath = folder + "/.lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (lockFd < 0) return osError("open " + lockPath, errno);
  // The lock lasts as long as lockFd_ stays open, so it also ends when the process dies. LOCK_NB
  // makes a second process fail at once instead of waiting.
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    const int code = errno;
    ::close(lockFd);
    if (code == EWOULDBLOCK)
      return Error("spool folder " + folder + " is in use by another process");
    return osError("lock " + lockPath, code);
  }
  Checked<std::vector<SpoolFile>> files = listFiles(folder);
  if (!files) {
    ::close(lockFd);
    return files.error();
  }
  std::unique_ptr<Spool> spool(new Spool(folder, capBytes, lockFd));
  MutexLock lock(spool->mutex_);
  spool->files_ = *std::move(files);
  for (const SpoolFile& file : spool->files_) spool->bytes_ += file.bytes;
  // Numbers go on above the highest one found: with files 3 and 7 the next is 8, so new batches
  // sort after the old ones and O_EXCL meets no listed name.
  if (!spool->files_.empty()) spool->nextNumber_ = spool->files_.back().number + 1;
  return spool;
}

Spool::Spool(std::string folder, std::uint64_t capBytes, int lockFd)
    : folder_(std::move(folder)), capBytes_(capBytes), lockFd_(lockFd) {}

Spool::~Spool() {
  MutexLock lock(mutex_);
  closeCurrent();
  ::close(lockFd_);
}

void Spool::closeCurrent() {
  if (currentFd_ >= 0) ::close(currentFd_);
  currentFd_ = -1;
}

// A file of an earlier run may end in a torn write: appends always go to a file of their own.
MaybeError Spool::startFile() {
  // Padded with zeros to the 20 digits that fileNumber() demands, or the next run would not find
  // the file.
  SpoolFile file{nextNumber_, fmt::format("{}/{:020}{}", folder_, nextNumber_, kSuffix), 0};
  const int fd =
      ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return osError("create " + file.path, errno);
  ++nextNumber_;
  syncFolder(folder_);
  currentFd_ = fd;
  files_.push_back(std::move(file));
  return std::nullopt;
}

SpoolAppendResult Spool::append(const TraceBatch& batch) {
  // Encoded before the lock is taken, so other threads don't wait for it.
  const std::string frame = encodeSpoolFrame(encodeSpoolBatch(batch));
  MutexLock lock(mutex_);
  // A frame may fill the cap exactly: with a cap of 1000 and 900 in use, 100 bytes fit and 101
  // give kFull.
  if (bytes_ + frame.size() > capBytes_) return {SpoolAppend::kFull, std::nullopt};
  // Checked before the write, so a file may pass kSpoolFileBytes by part of its last frame.
  if (currentFd_ >= 0 && files_.back().bytes >= kSpoolFileBytes) closeCurrent();
  if (currentFd_ < 0) {
    if (MaybeError error = startFile()) return {SpoolAppend::kFailed, std::move(error)};
  }
  SpoolFile& file = files_.back();
  // file.bytes still holds the size before this write, which is where the file is cut back to. If
  // that fails, closing it makes the next append start a new file.
  if (MaybeError error = writeAll(currentFd_, frame)) {
    // A partial frame would only be skipped by the reader, but keep the file clean.
    if (::ftruncate(currentFd_, static_cast<off_t>(file.bytes)) != 0) closeCurrent();
    return {SpoolAppend::kFailed, Error(file.path + ": " + error->message())};
  }
  file.bytes += frame.size();
  bytes_ += frame.size();
  return {SpoolAppend::kStored, std::nullopt};
}

std::optional<SpoolFile> Spool::oldest() {
  MutexLock lock(mutex_);
  if (files_.empty()) return std::nullopt;
  // The only file may still be open for appends. A frame added after the replayer has read it
  // would be lost when the file is removed.
  if (files_.size() == 1 && currentFd_ >= 0) closeCurrent();
  return files_.front();
}

void Spool::remove(const SpoolFile& file) { takeOut(file, ""); }

Checked<std::string> Spool::keepAside(const SpoolFile& file) {
  const std::string aside = file.path + std::string(kDamagedSuffix);
  if (MaybeError error = takeOut(file, aside)) return *error;
  return aside;
}

MaybeError Spool::takeOut(const SpoolFile& file, const std::string& aside) {
  MutexLock lock(mutex_);
  const auto found = std::find_if(files_.begin(), files_.end(),
                                  [&](const SpoolFile& f) { return f.number == file.number; });
  // A file no longer listed counts as done, so bytes_ is not reduced twice.
  if (found == files_.end()) return std::nullopt;
  if (currentFd_ >= 0 && found == files_.end() - 1) closeCurrent();
  MaybeError error;
  if (!aside.empty() && ::rename(found->path.c_str(), aside.c_str()) != 0) {
    error = osError("rename " + found->path, errno);
  }
  // A file that could not be renamed is deleted, otherwise the next start would list and replay it
  // again. Either way its bytes leave the cap's count.
  if (aside.empty() || error) ::unlink(found->path.c_str());
  bytes_ -= found->bytes;
  files_.erase(found);
  syncFolder(folder_);
  return error;
}

std::uint64_t Spool::bytes() const {
  MutexLock lock(mutex_);
  return bytes_;
}

bool Spool::empty() const {
  MutexLock lock(mutex_);
  return files_.empty();
}

}  // namespace nimbrel::store
