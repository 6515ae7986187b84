// The result of every operation that produces a value and can fail: the value, or the error that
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
  // Only meaningful when the result holds a value.
  const T& operator*() const& { return std::get<T>(state_); }
  T& operator*() & { return std::get<T>(state_); }
  T&& operator*() && { return std::get<T>(std::move(state_)); }
  const T* operator->() const { return &std::get<T>(state_); }
  T* operator->() { return &std::get<T>(state_); }
  // Only meaningful when the result holds no value.
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// For a result that fills one field of a value being built (a parsed setting, an option): puts
// the value into field, or gives the error and leaves field as it was.
template <typename T, typename Field>
MaybeError storeInto(Checked<T> result, Field& field) {
  if (!result) return result.error();
  field = *std::move(result);
  return std::nullopt;
}

}  // namespace nimbrel
