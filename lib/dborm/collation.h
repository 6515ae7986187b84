// Character sets and collations as the client library knows them, independent of any server.
#pragma once

#include <mysql.h>

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::dborm {

struct CollationInfo {
  std::string charset;    // its character set, e.g. "utf8mb4"
  bool isCharsetDefault;  // the collation a connection in that character set gets by default
};

// Looks the collation up in the client library's list. Empty when the library does not know it.
std::optional<CollationInfo> findCollation(std::string_view name);

// The client library's description of a character set, used to escape texts; null if unknown.
const MARIADB_CHARSET_INFO* findCharset(const std::string& name);

// True for the multi-byte character sets in which a backslash or quote byte can be the second
// byte of a character (big5, cp932, gb18030, gbk, sjis): escaping texts on the client side is
// not safe with them.
bool unsafeForClientEscaping(std::string_view charset);

}  // namespace nimbrel::dborm
