// Decoding of UTF-8 sequences, one code point at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace nimbrel::config {

struct DecodedCodePoint {
  char32_t codePoint;
  std::size_t width;  // bytes taken from the text, 1 to 4
};

// The code point at the start of text (which must not be empty); nothing for a malformed,
// truncated, overlong or surrogate sequence.
std::optional<DecodedCodePoint> decodeUtf8(std::string_view text);

}  // namespace nimbrel::config
