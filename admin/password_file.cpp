/*
 * Takes an account's password from the first line of a file, refusing a file whose mode lets
 * others read it, and names the setting in each error.
 */
#include "admin/password_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/global/whole_file.h"

namespace nimbrel::admin {

Checked<std::string> readPasswordFile(const std::string& key, const std::string& path) {
  if (path.empty()) return Error(fmt::format("{} is not set", key));
  const Checked<std::string> content = readWholeFile(path);
  if (!content) return Error(fmt::format("{}: {}", key, content.error().message()));
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IROTH) != 0) {
    return Error(
        fmt::format("{}: {} may be read by anyone; allow its owner only (chmod 600)", key, path));
  }
  // Without a line end find gives npos, and substr then takes the whole content.
  std::string password = content->substr(0, content->find('\n'));
  // A file with CRLF line ends leaves a \r that is not part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return Error(fmt::format("{}: {} holds no password", key, path));
  return password;
}

}  // namespace nimbrel::admin
