// Double-quoted rendering of a text for messages, escaping what a reader could not see.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel::config {

// The text in double quotes, with a backslash before '"' and '\\'; \a \b \f \n \r \t \v for
// those controls; \xNN for other controls, DEL and bytes that are not valid UTF-8; \uNNNN or
// \UNNNNNNNN for code points that do not print (format characters, private use, spaces other
// than the blank, unassigned). Printable UTF-8 is copied unchanged.
std::string quoteText(std::string_view text);

// The text with its control characters (and DEL) escaped as in quoteText and nothing else
// changed: keeps a message that quotes input on one line.
std::string escapeControls(std::string_view text);

}  // namespace nimbrel::config
