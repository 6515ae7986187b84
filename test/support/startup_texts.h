// The fixed texts that start-up writes, as the tests expect them, byte for byte.
#pragma once

#include <string>

#include "lib/global/build_info.h"

namespace nimbrel::testing {

inline std::string ExpectedUsage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -c string\n"
         "    \tconfig file (default \"./etc/nimbrelconf.yaml\")\n"
         "  -h\tprint help\n"
         "  -help\n"
         "    \tprint help\n"
         "  -v\tprint version\n"
         "  -version\n"
         "    \tprint version\n";
}

inline std::string ExpectedVersionText() {
  return std::string("ZELM nimbrel version: ") + global::Version + "\n" + global::BuildTime + "\n" +
         global::BuildToolVersion + "\n\n";
}

}  // namespace nimbrel::testing
