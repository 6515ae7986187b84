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

// The writer the logger writes through. Nothing is held back to flush: every line is handed to
// the operating system in one write.
class WriteSyncer : public Writer {};

// Makes a plain writer a WriteSyncer.
class writerWrapper final : public WriteSyncer {
 public:
  explicit writerWrapper(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}
  WriteResult Write(std::string_view bytes) override { return inner_->Write(bytes); }

 private:
  std::shared_ptr<Writer> inner_;
};

// Returns writer itself when it already is a WriteSyncer, else a writerWrapper holding it.
inline std::shared_ptr<WriteSyncer> addSync(std::shared_ptr<Writer> writer) {
  if (auto syncer = std::dynamic_pointer_cast<WriteSyncer>(writer)) return syncer;
  return std::make_shared<writerWrapper>(std::move(writer));
}

}  // namespace nimbrel::log
