// The spool: a folder of append-only files holding batches that the database could not take,
// kept until they are replayed, oldest first. Files are named by a rising 20-digit number with
// ".spool"; other files in the folder are left alone. One process at a time holds the folder
// (a lock on its ".lock" file).
//
// Every append is written whole and then made durable (fdatasync) before it counts as spooled,
// so a batch that reached the spool survives a kill of the process and a crash of the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/global/checked.h"
#include "lib/global/mutex.h"
#include "lib/store/batch/trace_batch.h"

namespace nimbrel::store {

// A file is closed for appends and a new one begun past this size, so that replayed files can
// be removed while the spool still grows.
inline constexpr std::uint64_t kSpoolFileBytes = 16 * 1024 * 1024;

struct SpoolFile {
  std::uint64_t number = 0;
  std::string path;
  std::uint64_t bytes = 0;
};

// What a damaged file's name gets when it is kept aside.
inline constexpr std::string_view kDamagedSuffix = ".damaged";

enum class SpoolAppend { kStored, kFull, kFailed };

struct SpoolAppendResult {
  SpoolAppend outcome = SpoolAppend::kStored;
  MaybeError error;  // why it failed, for kFailed
};

class Spool {
 public:
  // Opens folder, creating it (one level) when missing, and takes its lock. Files left by an
  // earlier run count toward capBytes and come first in the replay. Fails when the folder cannot
  // be made, read or locked.
  static Checked<std::unique_ptr<Spool>> Open(const std::string& folder, std::uint64_t capBytes);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends the batch as one frame. kFull, and nothing written, when it would take the spool
  // past its cap; kFailed when the disk refuses (the file is cut back to its size before).
  SpoolAppendResult append(const TraceBatch& batch);

  // The oldest file, which takes no more appends from now on; nothing when the spool is empty.
  std::optional<SpoolFile> oldest();
  // Removes a file that oldest() gave once its batches are stored.
  void remove(const SpoolFile& file);
  // Takes a file that oldest() gave, and that held damage, out of the spool: it is renamed to
  // its name with kDamagedSuffix, which the spool leaves alone, for a person to look at. The
  // new path, or the error when the rename failed (the file is then removed).
  Checked<std::string> keepAside(const SpoolFile& file);

  std::uint64_t bytes() const;
  bool empty() const;
  const std::string& folder() const { return folder_; }

 private:
  Spool(std::string folder, std::uint64_t capBytes, int lockFd);
  MaybeError startFile() REQUIRES(mutex_);
  // Renames the file to aside, or removes it when aside is empty (or the rename fails).
  MaybeError takeOut(const SpoolFile& file, const std::string& aside);
  void closeCurrent() REQUIRES(mutex_);

  const std::string folder_;
  const std::uint64_t capBytes_;
  const int lockFd_;
  mutable Mutex mutex_;
  std::vector<SpoolFile> files_
      GUARDED_BY(mutex_);  // oldest first; the last one takes appends while currentFd_ >= 0
  int currentFd_ GUARDED_BY(mutex_) = -1;
  std::uint64_t bytes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t nextNumber_ GUARDED_BY(mutex_) = 1;
};

}  // namespace nimbrel::store
