// The error value that fallible operations return instead of throwing.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace nimbrel {

// A failure, carried as the text that a log line or a start-up line shows after its message.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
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
