// Texts from configuration or from the network, made safe to show inside one line.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel::dborm {

// Appends text with each backslash doubled and each control byte (below 0x20, and 0x7F) written
// as \n, \r, \t or \xNN, so that it can never break or forge a line; other bytes are copied.
void appendLineSafe(std::string& out, std::string_view text);

// text in double quotes for an error message, e.g. "utf8mb4_x\n" gives "\"utf8mb4_x\\n\"";
// double quotes inside are written as \".
std::string quoted(std::string_view text);

}  // namespace nimbrel::dborm
