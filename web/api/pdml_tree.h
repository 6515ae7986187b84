// The dissector's PDML document as a tree for the page: each node with its field name, the text
// Wireshark shows and its children.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/global/checked.h"

namespace nimbrel::web {

// An array of the packet's protocols, each {"name", "show", "children"}, fields alike. Protocols
// the capture file makes up rather than the message carries (geninfo, frame, the cooked header)
// are left out. Fails on a document that is not well-formed XML.
Checked<nlohmann::json> PdmlTree(std::string_view pdml);

}  // namespace nimbrel::web
