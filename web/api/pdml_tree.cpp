// Parsed with expat; a field's text is its showname, else its show, as Wireshark's tree prints it.
#include "web/api/pdml_tree.h"

#include <expat.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace nimbrel::web {
namespace {

// Compared with top-level proto names only; a nested one of the same name stays in the tree.
constexpr std::array<std::string_view, 3> kMadeUpProtocols = {"geninfo", "frame", "sll"};

// The parse state that expat hands to both callbacks as user data.
struct Builder {
  nlohmann::json root = nlohmann::json::array();
  // Pointers into root. They stay valid because only the innermost open array is appended to;
  // adding to an outer one could move the elements that the inner pointers refer to.
  std::vector<nlohmann::json*> open;  // the children arrays of the elements being read
  // Entering "geninfo" sets 1, a field inside it makes 2, and the two end tags bring it back to 0.
  int skipDepth = 0;                  // inside a left-out protocol
};

// Expat passes names and values alternately in one array ended by a null pointer. Returns null
// when the attribute is absent.
const char* attribute(const XML_Char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
  }
  return nullptr;
}

void XMLCALL startElement(void* data, const XML_Char* element, const XML_Char** attributes) {
  auto& builder = *static_cast<Builder*>(data);
  const std::string_view tag(element);
  // Counts elements of every tag, since endElement counts down for every tag while skipping.
  if (builder.skipDepth > 0) {
    ++builder.skipDepth;
    return;
  }
  // Wrapper elements make no node, so what they hold attaches to the nearest open node, or to
  // root.
  if (tag != "proto" && tag != "field") return;
  const char* name = attribute(attributes, "name");
  const char* showname = attribute(attributes, "showname");
  const char* show = attribute(attributes, "show");
  const std::string_view nameText = name ? name : "";
  if (tag == "proto" && builder.open.empty()) {
    for (const std::string_view madeUp : kMadeUpProtocols) {
      if (nameText == madeUp) {
        builder.skipDepth = 1;
        return;
      }
    }
  }
  nlohmann::json& parent = builder.open.empty() ? builder.root : *builder.open.back();
  std::string text = showname ? showname : (show ? show : "");
  // A node with neither text falls back to its field name.
  if (text.empty()) text = std::string(nameText);
  parent.push_back({{"name", nameText}, {"show", text}, {"children", nlohmann::json::array()}});
  builder.open.push_back(&parent.back()["children"]);
}

void XMLCALL endElement(void* data, const XML_Char* element) {
  auto& builder = *static_cast<Builder*>(data);
  if (builder.skipDepth > 0) {
    --builder.skipDepth;
    return;
  }
  const std::string_view tag(element);
  // Must test the same tags as startElement, so that each pop matches one push.
  if ((tag == "proto" || tag == "field") && !builder.open.empty()) builder.open.pop_back();
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

// Runs the whole document through expat in one call and returns what the callbacks built; on an
// error the partial tree is dropped. The unique_ptr frees the parser on either path.
Checked<nlohmann::json> PdmlTree(std::string_view pdml) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return Error("out of memory");
  Builder builder;
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  // The final 1 says no more input follows, so a document cut off midway is an error, not an
  // unfinished success.
  if (XML_Parse(parser.get(), pdml.data(), static_cast<int>(pdml.size()), 1) != XML_STATUS_OK) {
    return Error(fmt::format("PDML: {} at line {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
                             XML_GetCurrentLineNumber(parser.get())));
  }
  return std::move(builder.root);
}

}  // namespace nimbrel::web
