// Texts fixed when the program is built; the service only prints them.
#pragma once

namespace nimbrel::global {

extern const char* const Version;           // the product version
extern const char* const BuildTime;         // when the program was built (UTC)
extern const char* const BuildToolVersion;  // the version line of the compiler that built it

}  // namespace nimbrel::global
