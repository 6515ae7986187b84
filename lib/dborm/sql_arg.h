// A statement argument: an integer, a text or a byte string. Texts and byte strings are views
// into the record being inserted.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace nimbrel::dborm {

struct ByteString {
  std::span<const std::uint8_t> bytes;
};

using SqlArg = std::variant<std::int64_t, std::string_view, ByteString>;

}  // namespace nimbrel::dborm
