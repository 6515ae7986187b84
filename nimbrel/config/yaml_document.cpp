// YAML reading on libfyaml, which rejects what a lenient reader folds into values: an unclosed
// quote at the end of the text, a last key without its colon, repeated keys at any depth.
#include "nimbrel/config/yaml_document.h"

#include <fmt/format.h>
#include <libfyaml.h>

#include <array>

#include "nimbrel/config/quote.h"
#include "nimbrel/config/utf8.h"

namespace nimbrel::config {
namespace {

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

// Characters a YAML stream may hold (the printable set); libfyaml takes a NUL byte for the end
// of the text and reads bytes that are not UTF-8 as an empty value, so these are checked first.
bool allowedInStream(char32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
         (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

MaybeError checkCharacters(std::string_view text) {
  int line = 1;
  char previous = '\0';
  while (!text.empty()) {
    if (text[0] == '\n' && previous != '\r') ++line;
    if (text[0] == '\r') ++line;
    previous = text[0];
    const std::optional<DecodedCodePoint> next = decodeUtf8(text);
    if (!next) {
      return Error(
          fmt::format("yaml: line {}: invalid UTF-8 byte {}", line, quoteText(text.substr(0, 1))));
    }
    if (!allowedInStream(next->codePoint)) {
      return Error(fmt::format("yaml: line {}: character {} is not allowed", line,
                               quoteText(text.substr(0, next->width))));
    }
    text.remove_prefix(next->width);
  }
  return std::nullopt;
}

// The line of a scalar's (or an alias's) first character, counted from 1.
std::optional<int> lineOf(fy_node* node) {
  fy_token* token = node != nullptr ? fy_node_get_scalar_token(node) : nullptr;
  const fy_mark* mark = token != nullptr ? fy_token_start_mark(token) : nullptr;
  if (mark == nullptr) return std::nullopt;
  return mark->line + 1;
}

void discardOutput(fy_diag*, void*, const char*, size_t) {}

// Every alias in the tree must name an anchor, also under keys nobody reads.
MaybeError checkAliases(fy_node* node) {
  if (node == nullptr) return std::nullopt;
  switch (fy_node_get_type(node)) {
    case FYNT_SCALAR:
      if (fy_node_get_style(node) == FYNS_ALIAS && fy_node_resolve_alias(node) == nullptr) {
        std::size_t length = 0;
        const char* name = fy_node_get_scalar(node, &length);
        return Error(fmt::format("yaml: line {}: unknown anchor {}", lineOf(node).value_or(0),
                                 quoteText(std::string_view(name, length))));
      }
      return std::nullopt;
    case FYNT_SEQUENCE: {
      void* at = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(node, &at)) {
        if (MaybeError error = checkAliases(item)) return error;
      }
      return std::nullopt;
    }
    case FYNT_MAPPING: {
      void* at = nullptr;
      while (fy_node_pair* pair = fy_node_mapping_iterate(node, &at)) {
        if (MaybeError error = checkAliases(fy_node_pair_key(pair))) return error;
        if (MaybeError error = checkAliases(fy_node_pair_value(pair))) return error;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// The text is kept: the parser reads it in place and the nodes may point into it.
struct YamlDocument::Parse {
  std::string text;
  fy_diag* diag = nullptr;
  fy_parser* parser = nullptr;
  fy_document* document = nullptr;

  ~Parse() {
    if (document != nullptr) fy_parse_document_destroy(parser, document);
    if (parser != nullptr) fy_parser_destroy(parser);
    if (diag != nullptr) fy_diag_destroy(diag);
  }

  // The first error the parser reported, if any.
  MaybeError firstError() const {
    void* at = nullptr;
    while (const fy_diag_error* error = fy_diag_errors_iterate(diag, &at)) {
      if (error->type < FYET_ERROR) continue;
      // The parser's message may quote the text it stopped at.
      return Error(fmt::format("yaml: line {}: {}", error->line,
                               escapeControls(error->msg != nullptr ? error->msg : "")));
    }
    if (fy_diag_got_error(diag)) return Error("yaml: the text does not parse");
    return std::nullopt;
  }
};

YamlNode::YamlNode(fy_node* node)
    : node_(node != nullptr && fy_node_is_alias(node) ? fy_node_resolve_alias(node) : node) {}

bool YamlNode::isNull() const {
  if (node_ == nullptr) return true;
  if (fy_node_get_type(node_) != FYNT_SCALAR) return false;
  if (tag() == kNullTag) return true;
  if (!tag().empty() || !isPlain()) return false;
  constexpr std::array<std::string_view, 5> kNullTexts = {"", "~", "null", "Null", "NULL"};
  for (std::string_view null : kNullTexts) {
    if (text() == null) return true;
  }
  return false;
}

bool YamlNode::isScalar() const {
  return node_ != nullptr && fy_node_get_type(node_) == FYNT_SCALAR && !isNull();
}

bool YamlNode::isMap() const { return node_ != nullptr && fy_node_is_mapping(node_); }

bool YamlNode::isSequence() const { return node_ != nullptr && fy_node_is_sequence(node_); }

std::string_view YamlNode::text() const {
  if (node_ == nullptr || fy_node_get_type(node_) != FYNT_SCALAR) return {};
  std::size_t length = 0;
  const char* text = fy_node_get_scalar(node_, &length);
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

std::string_view YamlNode::tag() const {
  if (node_ == nullptr) return {};
  std::size_t length = 0;
  const char* tag = fy_node_get_tag(node_, &length);
  return tag == nullptr ? std::string_view() : std::string_view(tag, length);
}

bool YamlNode::isPlain() const {
  return node_ != nullptr && fy_node_get_type(node_) == FYNT_SCALAR &&
         fy_node_get_style(node_) == FYNS_PLAIN;
}

std::optional<int> YamlNode::line() const { return lineOf(node_); }

std::vector<std::pair<YamlNode, YamlNode>> YamlNode::entries() const {
  std::vector<std::pair<YamlNode, YamlNode>> pairs;
  if (!isMap()) return pairs;
  void* at = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node_, &at)) {
    pairs.emplace_back(YamlNode(fy_node_pair_key(pair)), YamlNode(fy_node_pair_value(pair)));
  }
  return pairs;
}

YamlDocument::YamlDocument(std::unique_ptr<Parse> parse) : parse_(std::move(parse)) {}
YamlDocument::YamlDocument(YamlDocument&&) noexcept = default;
YamlDocument::~YamlDocument() = default;

YamlNode YamlDocument::root() const {
  return YamlNode(parse_->document != nullptr ? fy_document_root(parse_->document) : nullptr);
}

Checked<YamlDocument> ReadYaml(std::string_view text) {
  if (MaybeError error = checkCharacters(text)) return *error;
  auto parse = std::make_unique<YamlDocument::Parse>();
  parse->text = std::string(text);

  fy_diag_cfg diagConfig;
  fy_diag_cfg_default(&diagConfig);
  diagConfig.fp = nullptr;
  diagConfig.output_fn = discardOutput;
  parse->diag = fy_diag_create(&diagConfig);
  if (parse->diag == nullptr) return Error("yaml: cannot create the reader");
  fy_diag_set_collect_errors(parse->diag, true);

  // Duplicate keys are rejected by default. Aliases are followed by YamlNode; merge keys ("<<")
  // are not part of YAML 1.2 and stay plain keys.
  const fy_parse_cfg parseConfig{
      .search_path = "",
      .flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_COLLECT_DIAG |
                                               FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE),
      .userdata = nullptr,
      .diag = parse->diag,
  };
  parse->parser = fy_parser_create(&parseConfig);
  if (parse->parser == nullptr ||
      fy_parser_set_string(parse->parser, parse->text.data(), parse->text.size()) != 0) {
    return Error("yaml: cannot create the reader");
  }
  parse->document = fy_parse_load_document(parse->parser);
  if (MaybeError error = parse->firstError()) return *error;
  if (parse->document != nullptr) {
    if (MaybeError error = checkAliases(fy_document_root(parse->document))) return *error;
  }
  // The rest of the stream must be valid as well, though only the first document is used.
  while (fy_document* more = fy_parse_load_document(parse->parser)) {
    MaybeError error = checkAliases(fy_document_root(more));
    fy_parse_document_destroy(parse->parser, more);
    if (error) return *error;
  }
  if (MaybeError error = parse->firstError()) return *error;
  return YamlDocument(std::move(parse));
}

}  // namespace nimbrel::config
