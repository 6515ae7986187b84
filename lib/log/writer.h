// The byte sinks that log lines are written to.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/global/error.h"

namespace nimbrel::log {

struct WriteResult {
  std::size_t count = 0;
  MaybeError error;
};

// A plain writer: one call writes one whole log line.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view bytes) = 0;
};

// A writer that can also flush what it holds.
class WriteSyncer : public Writer {
 public:
  virtual MaybeError Sync() = 0;
};

// Turns a plain writer into a WriteSyncer; Sync has nothing to flush since every line is
// handed to the operating system in one write.
class writerWrapper final : public WriteSyncer {
 public:
  explicit writerWrapper(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}
  WriteResult Write(std::string_view bytes) override { return inner_->Write(bytes); }
  MaybeError Sync() override { return std::nullopt; }

 private:
  std::shared_ptr<Writer> inner_;
};

// Returns writer itself when it already is a WriteSyncer, else a writerWrapper holding it.
inline std::shared_ptr<WriteSyncer> addSync(std::shared_ptr<Writer> writer) {
  if (auto syncer = std::dynamic_pointer_cast<WriteSyncer>(writer)) return syncer;
  return std::make_shared<writerWrapper>(std::move(writer));
}

}  // namespace nimbrel::log
