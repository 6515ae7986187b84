// Names of NGAP procedures (3GPP TS 38.413, procedure codes) and PFCP message types (TS 29.244).
#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrel::web {

// Empty for a code without a name here.
std::string_view ngapProcedureName(std::uint8_t code);
std::string_view pfcpMessageName(std::uint8_t type);

}  // namespace nimbrel::web
