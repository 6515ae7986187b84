// The connection parameters: the text after "?" in the connection string, e.g.
// "charset=utf8mb4&collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/global/error.h"

namespace nimbrel::dborm {

struct ConnParams {
  std::vector<std::string> charsets;  // tried in order by "SET NAMES"; empty: none sent
  std::string collation;              // empty when not given
  bool collationGiven = false;
  bool interpolateParams = false;  // values as literals in one text query
  unsigned connectTimeout = 0;     // whole seconds, rounded up; 0: none
  unsigned readTimeout = 0;
  unsigned writeTimeout = 0;
  // Every other parameter, in the order given: a system variable set on each new connection.
  std::vector<std::pair<std::string, std::string>> systemVariables;

  bool operator==(const ConnParams&) const = default;
};

// Parses name=value pairs separated by "&". Values may be percent-encoded ("%27" for a single
// quote); names are taken as written and are case-sensitive. An item without "=" is ignored.
// Fails on a boolean that is not 1/true/TRUE/True/0/false/FALSE/False, a malformed percent
// escape, a charset or system variable name that is not a plain identifier, and a malformed or
// negative duration.
[[nodiscard]] MaybeError parseConnParams(std::string_view text, ConnParams& out);

}  // namespace nimbrel::dborm
