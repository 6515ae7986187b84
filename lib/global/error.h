// The error value that fallible operations return instead of throwing.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace nimbrel {

// The kind of a failure, for callers that act on it; the text is for people and logs only.
enum class ErrorCode {
  kOther,
  kTimeout,    // the other side did not answer in time
  kEnded,      // the other side ended or closed the connection (a crash, an exit)
  kRefused,    // the other side or the system refused the request
  kMalformed,  // the bytes received do not have the expected form
};

// A failure, carried as the text that a log line or a start-up line shows after its message, and
// its kind.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  ErrorCode code_ = ErrorCode::kOther;
  std::string message_;
};

// The result of an operation that only succeeds or fails: empty on success.
using MaybeError = std::optional<Error>;

}  // namespace nimbrel

template <>
struct fmt::formatter<nimbrel::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const nimbrel::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
