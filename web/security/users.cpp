// Passwords are checked with libcrypt's crypt_rn, whose data lives on the caller's stack frame
// (heap here), so that checks on several request threads do not share state.
#include "web/security/users.h"

#include <crypt.h>
#include <fmt/format.h>
#include <strings.h>

#include <cstring>
#include <memory>

#include "lib/global/whole_file.h"

namespace nimbrel::web {
namespace {

constexpr std::string_view kYescryptPrefix = "$y$";

// Constant-time comparison of two hashes of the same method.
bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of all bytes and looks at them only after the last one, so the time
  // taken does not tell where the first difference is.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Hashes the password with the stored hash as the setting, from which crypt_rn takes the method,
// cost and salt; the right password therefore reproduces the whole stored string. A failure shows
// as null or as a text starting with '*' and counts as no match.
bool matches(const std::string& hash, std::string_view password) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const std::string phrase(password);
  const char* result = crypt_rn(phrase.c_str(), hash.c_str(), data.get(), sizeof *data);
  return result != nullptr && result[0] != '*' && sameBytes(result, hash);
}

// Collects six bits per character and emits a byte once eight are there. For "TWFu", T is 19 and W
// is 22: bits becomes 19 * 64 + 22 = 1238 with count 12, and 1238 >> 4 = 77 gives 'M', leaving 4
// bits for the next byte. Bits shifted out at the top were emitted long before.
Checked<std::string> decodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else {
      return Error("not base64");
    }
    // Padding may only end the text: "YQ==" gives "a", but a letter after the '=' is an error.
    if (padding > 0) return Error("not base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  if (padding > 2) return Error("not base64");
  return out;
}

}  // namespace

Checked<Users> Users::Load(const std::string& path) {
  Checked<std::string> text = readWholeFile(path);
  if (!text) return Error(fmt::format("web.users: {}", text.error().message()));
  Checked<Users> users = Parse(*text);
  if (!users) return Error(fmt::format("web.users {}: {}", path, users.error().message()));
  return users;
}

// Stops at the first bad line, so a file is taken whole or not at all.
Checked<Users> Users::Parse(std::string_view text) {
  Users users;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, and leaves text empty to end the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines and comments are skipped, so that errors give the line's number
    // in the file.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Error(fmt::format("line {}: not name:hash", lineNumber));
    }
    const std::string name(line.substr(0, colon));
    const std::string hash(line.substr(colon + 1));
    if (!hash.starts_with(kYescryptPrefix)) {
      return Error(
          fmt::format("line {}: the hash of {} is not yescrypt ($y$...)", lineNumber, name));
    }
    if (!users.hashes_.emplace(name, hash).second) {
      return Error(fmt::format("line {}: {} is named twice", lineNumber, name));
    }
    // The first user's hash doubles as the decoy. A text without users is refused below, so a
    // parsed Users has one for Check.
    if (users.decoyHash_.empty()) users.decoyHash_ = hash;
  }
  if (users.hashes_.empty()) return Error("no users");
  return users;
}

bool Users::Check(std::string_view name, std::string_view password) const {
  const auto found = hashes_.find(std::string(name));
  if (found == hashes_.end()) {
    (void)matches(decoyHash_, password);
    return false;
  }
  return matches(found->second, password);
}

bool ParseBasicAuthorization(std::string_view header, std::string& name, std::string& password) {
  constexpr std::string_view kScheme = "Basic ";
  // The size is tested first because header need not end in a null character, and strncasecmp
  // could otherwise read past it. Case is ignored, as HTTP scheme names require.
  if (header.size() <= kScheme.size() || strncasecmp(header.data(), kScheme.data(), 6) != 0) {
    return false;
  }
  header.remove_prefix(kScheme.size());
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  const Checked<std::string> decoded = decodeBase64(header);
  if (!decoded) return false;
  // The first colon separates, so "u:a:b" gives the name "u" and the password "a:b". Both outputs
  // are left untouched when the function returns false.
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  name = decoded->substr(0, colon);
  password = decoded->substr(colon + 1);
  return true;
}

}  // namespace nimbrel::web
