// The page's files, compiled into the program: nothing outside them is ever served.
#pragma once

#include <string_view>

namespace nimbrel::web {

struct StaticFile {
  std::string_view contentType;
  std::string_view body;
};

// "/" is the page itself; any other path must name one of the files exactly.
const StaticFile* FindStaticFile(std::string_view path);

}  // namespace nimbrel::web
