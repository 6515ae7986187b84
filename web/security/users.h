// The users file: one "name:hash" line per user, the hash in crypt(3)'s form (yescrypt, "$y$...",
// as mkpasswd -m yescrypt prints it). Blank lines and lines starting with "#" are skipped.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/global/checked.h"

namespace nimbrel::web {

class Users {
 public:
  // Fails on an unreadable file, a line without ":", an empty name, a repeated name, a hash that
  // is not yescrypt, or a file without users. Errors name the line, never its hash.
  static Checked<Users> Load(const std::string& path);
  static Checked<Users> Parse(std::string_view text);

  // True when name is a user and password hashes to its hash. Takes a yescrypt's time whether or
  // not the name is known, so that the answer's delay does not tell which names exist.
  bool Check(std::string_view name, std::string_view password) const;

  std::size_t size() const { return hashes_.size(); }

 private:
  std::unordered_map<std::string, std::string> hashes_;
  std::string decoyHash_;  // hashed against for an unknown name
};

// The name and password of an "Authorization: Basic ..." header value; false when it is not one.
bool ParseBasicAuthorization(std::string_view header, std::string& name, std::string& password);

}  // namespace nimbrel::web
