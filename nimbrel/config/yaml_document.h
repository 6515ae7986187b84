// Strict reading of a YAML 1.2 text into a tree: the whole stream must be valid YAML, keys must
// be unique in every mapping at any depth, and every alias must name an anchor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/global/checked.h"

struct fy_node;

namespace nimbrel::config {

// One node of a read document; valid while its YamlDocument lives. An alias stands for the node
// it names.
class YamlNode {
 public:
  explicit YamlNode(fy_node* node);

  // No value, an empty plain scalar, a plain ~, null, Null or NULL, or a scalar tagged !!null.
  bool isNull() const;
  bool isScalar() const;  // a scalar that is not null
  bool isMap() const;
  bool isSequence() const;
  std::string_view text() const;  // a scalar's content; empty for other nodes
  std::string_view tag() const;   // the explicit tag, resolved ("tag:yaml.org,2002:int"), or empty
  bool isPlain() const;           // a scalar written without quotes or a block indicator
  std::optional<int> line() const;                             // of a scalar, counted from 1
  std::vector<std::pair<YamlNode, YamlNode>> entries() const;  // a mapping's pairs, in order

 private:
  fy_node* node_;
};

class YamlDocument {
 public:
  ~YamlDocument();
  YamlDocument(YamlDocument&&) noexcept;
  YamlDocument& operator=(YamlDocument&&) = delete;

  YamlNode root() const;  // null for an empty stream or one holding only comments

 private:
  struct Parse;
  explicit YamlDocument(std::unique_ptr<Parse> parse);
  std::unique_ptr<Parse> parse_;
  friend Checked<YamlDocument> ReadYaml(std::string_view text);
};

// The first document of text, or the first problem as "yaml: line N: <reason>" on one line.
// Documents after the first must be valid too; only the first is returned.
Checked<YamlDocument> ReadYaml(std::string_view text);

}  // namespace nimbrel::config
