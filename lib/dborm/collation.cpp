// Collation look-up in the client library's compiled-in list.
#include "lib/dborm/collation.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nimbrel::dborm {

std::optional<CollationInfo> findCollation(std::string_view name) {
  // The library looks up by number only, so walk every possible two-byte collation id; this
  // runs once at start-up.
  for (unsigned id = 1; id <= 0xFFFF; ++id) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(id);
    if (info == nullptr || info->name == nullptr || name != info->name) continue;
    const MARIADB_CHARSET_INFO* byCharset = findCharset(info->csname);
    return CollationInfo{info->csname, byCharset != nullptr && name == byCharset->name};
  }
  return std::nullopt;
}

const MARIADB_CHARSET_INFO* findCharset(const std::string& name) {
  return mariadb_get_charset_by_name(name.c_str());
}

bool unsafeForClientEscaping(std::string_view charset) {
  constexpr std::array<std::string_view, 5> kUnsafe = {"big5", "cp932", "gb18030", "gbk", "sjis"};
  return std::find(kUnsafe.begin(), kUnsafe.end(), charset) != kUnsafe.end();
}

}  // namespace nimbrel::dborm
