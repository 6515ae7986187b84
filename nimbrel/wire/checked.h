// The result of a read or a step that can fail on untrusted bytes: a value or the error that
// says why there is none.
#pragma once

#include <utility>
#include <variant>

#include "lib/global/error.h"

namespace nimbrel {

template <typename T>
class [[nodiscard]] Checked {
 public:
  Checked(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Checked(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  explicit operator bool() const { return std::holds_alternative<T>(state_); }
  const T& operator*() const { return std::get<T>(state_); }
  const T* operator->() const { return &std::get<T>(state_); }
  // Only meaningful when the result holds no value.
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace nimbrel
