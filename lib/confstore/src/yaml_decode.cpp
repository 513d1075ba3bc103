// YAML decoding: libyaml's event parser builds a node tree of the first document (anchors and
// aliases resolved to shared nodes); our own rules then turn nodes into values.

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "confstore/decode.hpp"
#include "confstore/diagnostics.hpp"
#include "convert.hpp"
#include "map_builder.hpp"
#include "scalar.hpp"

namespace confstore {
namespace {

// Nesting deeper than this fails the decode, as does a document whose aliases expand it to more
// values than its own node count times kExpansionFactor (and at least kMinValueBudget): hostile
// files must not exhaust the stack, the memory or the time.
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kExpansionFactor = 16;
constexpr std::size_t kMinValueBudget = 1 << 16;

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// A child as written: the node, and the alias name when it was written as an alias.
struct Child {
  NodePtr node;
  std::string alias;
};

struct Node {
  enum class Kind { kScalar, kSequence, kMapping };
  Kind kind = Kind::kScalar;
  std::string text;    // scalar text
  bool plain = false;  // a plain scalar without the string tag: resolved by the plain rules
  std::vector<Child> children;  // sequence items, or mapping keys and values in turn
  Position at;                  // where the node starts
};

std::string Where(const yaml_mark_t& mark) { return "line " + std::to_string(mark.line + 1); }

Position At(const yaml_mark_t& mark) { return Position{mark.line + 1, mark.column + 1}; }

// Records a failure's reason and place for a caller that asked for them.
void Report(Diagnostics* diag, std::string_view problem, Position at, Position earlier = {}) {
  if (diag == nullptr) return;
  diag->problem = problem;
  diag->at = at;
  diag->earlier = earlier;
}

class EventReader {
 public:
  EventReader(std::string_view bytes, Diagnostics* diag) : diag_(diag) {
    yaml_parser_initialize(&parser_);
    // libyaml detects UTF-16 from its byte-order mark and skips a UTF-8 one.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
  }
  ~EventReader() { yaml_parser_delete(&parser_); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The root node of the first document: nullptr with an empty `error` for a stream without
  // documents.
  NodePtr ReadFirstDocument(std::string& error) {
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) {
        error = std::string("yaml: ") + Where(parser_.problem_mark) + ": " +
                (parser_.problem != nullptr ? parser_.problem : "syntax error");
        if (parser_.context != nullptr) error += std::string(" ") + parser_.context;
        ReportParserError();
        return nullptr;
      }
      const bool ok = Handle(event, error);
      const yaml_event_type_t type = event.type;
      yaml_event_delete(&event);
      if (!ok) return nullptr;
      // Later documents are never looked at.
      if (type == YAML_DOCUMENT_END_EVENT || type == YAML_STREAM_END_EVENT) return root_;
    }
  }

  void ReportParserError() {
    if (diag_ == nullptr) return;
    Report(diag_, parser_.problem != nullptr ? parser_.problem : "syntax error",
           At(parser_.problem_mark));
    if (parser_.context != nullptr) {
      diag_->context = parser_.context;
      diag_->context_at = At(parser_.context_mark);
    }
  }

  // Nodes written in the document (aliases not counted).
  std::size_t node_count() const { return node_count_; }

 private:
  struct Open {
    std::shared_ptr<Node> node;
    std::string anchor;
  };

  static std::string Text(const yaml_char_t* text) {
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }

  bool Handle(const yaml_event_t& event, std::string& error) {
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        auto node = std::make_shared<Node>();
        node->text.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                          event.data.scalar.length);
        // Quoted and block scalars are text, as are scalars tagged !!str or "!". Other tags are
        // not interpreted: the scalar's style decides.
        const std::string tag = Text(event.data.scalar.tag);
        node->plain =
            event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && tag != kStrTag && tag != "!";
        node->at = At(event.start_mark);
        Finish(std::move(node), Text(event.data.scalar.anchor));
        return true;
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = Text(event.data.alias.anchor);
        const auto it = anchors_.find(name);
        if (it == anchors_.end()) {
          error = "yaml: " + Where(event.start_mark) + ": unknown anchor '" + name + "' referenced";
          Report(diag_, "unknown anchor '" + name + "' referenced", At(event.start_mark));
          return false;
        }
        Add(Child{it->second, name});
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (open_.size() >= kMaxDepth) {
          error = "yaml: " + Where(event.start_mark) + ": nesting too deep";
          Report(diag_, "nesting too deep", At(event.start_mark));
          return false;
        }
        auto node = std::make_shared<Node>();
        node->at = At(event.start_mark);
        const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        node->kind = sequence ? Node::Kind::kSequence : Node::Kind::kMapping;
        open_.push_back(Open{std::move(node), Text(sequence ? event.data.sequence_start.anchor
                                                            : event.data.mapping_start.anchor)});
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Open done = std::move(open_.back());
        open_.pop_back();
        Finish(std::move(done.node), done.anchor);
        return true;
      }
      default:
        return true;
    }
  }

  // A complete node: its anchor becomes known from here on, so a node cannot refer to itself.
  void Finish(std::shared_ptr<Node> node, const std::string& anchor) {
    ++node_count_;
    NodePtr done = std::move(node);
    if (!anchor.empty()) anchors_[anchor] = done;
    Add(Child{std::move(done), {}});
  }

  void Add(Child child) {
    if (open_.empty()) {
      root_ = std::move(child.node);
    } else {
      open_.back().node->children.push_back(std::move(child));
    }
  }

  Diagnostics* diag_;
  yaml_parser_t parser_;
  std::vector<Open> open_;
  std::unordered_map<std::string, NodePtr> anchors_;
  NodePtr root_;
  std::size_t node_count_ = 0;
};

// Turns nodes into values, counting every value made so that aliases cannot blow up the tree.
class ValueBuilder {
 public:
  ValueBuilder(std::size_t node_count, Diagnostics* diag)
      : budget_(std::max(kMinValueBudget, node_count * kExpansionFactor)), diag_(diag) {}

  std::optional<Value> Root(const Node& root, std::string& error) {
    if (root.kind == Node::Kind::kMapping) return Mapping(root, /*top=*/true, 0, error);
    if (root.kind == Node::Kind::kScalar && Scalar(root).Is<Value::Null>()) return Value::Map{};
    error = "yaml: the top level is not a mapping";
    Report(diag_, "the top level is not a mapping", root.at);
    return std::nullopt;
  }

 private:
  static Value Scalar(const Node& node) {
    return node.plain ? ResolvePlainScalar(node.text) : Value(node.text);
  }

  static bool IsMergeKey(const Child& key) {
    return key.alias.empty() && key.node->kind == Node::Kind::kScalar && key.node->plain &&
           key.node->text == "<<";
  }

  bool Count(std::size_t depth, std::string& error) {
    if (depth > kMaxDepth) {
      error = "yaml: nesting too deep";
      Report(diag_, "nesting too deep", {});
      return false;
    }
    if (++values_ > budget_) {
      error = "yaml: document expands to too many values";
      Report(diag_, "document expands to too many values", {});
      return false;
    }
    return true;
  }

  std::optional<Value> Any(const Node& node, std::size_t depth, std::string& error) {
    if (!Count(depth, error)) return std::nullopt;
    switch (node.kind) {
      case Node::Kind::kScalar:
        return Scalar(node);
      case Node::Kind::kMapping:
        return Mapping(node, /*top=*/false, depth, error);
      case Node::Kind::kSequence: {
        Value::List list;
        for (const Child& item : node.children) {
          if (diag_ != nullptr) path_.push_back(std::to_string(list.size()));
          auto value = Any(*item.node, depth + 1, error);
          if (diag_ != nullptr) path_.pop_back();
          if (!value) return std::nullopt;
          list.push_back(std::move(*value));
        }
        return list;
      }
    }
    return std::nullopt;
  }

  // Same node kind and same written text (an alias is written as its name) is a duplicate.
  // Gives the second key and the first one.
  static std::optional<std::pair<const Node*, const Node*>> DuplicateKeys(const Node& node) {
    std::map<std::pair<int, std::string>, const Node*> seen;
    for (std::size_t i = 0; i < node.children.size(); i += 2) {
      const Child& key = node.children[i];
      const auto written = key.alias.empty()
                               ? std::pair(static_cast<int>(key.node->kind), key.node->text)
                               : std::pair(-1, key.alias);
      const auto [it, inserted] = seen.emplace(written, key.node.get());
      if (!inserted) return std::pair(key.node.get(), it->second);
    }
    return std::nullopt;
  }

  void Record(const std::string& key, const Node& key_node, const Node& value_node) {
    Entry entry;
    entry.keys = path_;
    entry.keys.push_back(key);
    entry.written_key = key_node.text;
    entry.key = key_node.at;
    entry.value = value_node.at;
    if (value_node.kind == Node::Kind::kScalar) {
      entry.scalar = true;
      entry.plain = value_node.plain;
      entry.text = value_node.text;
    }
    diag_->entries.push_back(std::move(entry));
  }

  // Adds the entries of a "<<" value (a mapping, or a list of mappings; earlier ones win) to
  // `merged`, leaving out keys that `explicit_keys` sets itself.
  bool Merge(const Node& source, const MapBuilder& explicit_keys, MapBuilder& merged,
             std::size_t depth, std::string& error) {
    std::vector<const Node*> sources;
    if (source.kind == Node::Kind::kMapping) {
      sources.push_back(&source);
    } else if (source.kind == Node::Kind::kSequence) {
      for (const Child& item : source.children) sources.push_back(item.node.get());
    }
    for (const Node* one : sources) {
      if (one->kind != Node::Kind::kMapping) sources.clear();
    }
    if (sources.empty()) {
      error = "yaml: a merge key needs a mapping or a list of mappings";
      Report(diag_, "a merge key needs a mapping or a list of mappings", source.at);
      return false;
    }
    for (const Node* one : sources) {
      if (!Count(depth + 1, error)) return false;
      auto value = Mapping(*one, /*top=*/false, depth + 1, error);
      if (!value) return false;
      for (auto& [key, item] : *value->As<Value::Map>()) {
        if (!explicit_keys.Has(key)) merged.PutIfAbsent(key, std::move(item));
      }
    }
    return true;
  }

  std::optional<Value> Mapping(const Node& node, bool top, std::size_t depth, std::string& error) {
    if (const auto duplicate = DuplicateKeys(node)) {
      error = "yaml: a mapping has the same key twice";
      Report(diag_, "a mapping has the same key twice", duplicate->first->at,
             duplicate->second->at);
      return std::nullopt;
    }
    struct KeyValue {
      const Node* key;
      const Node* value_node;
      Value read_key;
      Value value;
    };
    std::vector<KeyValue> entries;
    const Node* merge_source = nullptr;
    bool all_text = true;
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      const Child& key = node.children[i];
      const Node& value_node = *node.children[i + 1].node;
      if (IsMergeKey(key)) {
        merge_source = &value_node;
        continue;
      }
      if (key.node->kind != Node::Kind::kScalar) {
        error = "yaml: a mapping or list used as a key";
        Report(diag_, "a mapping or list used as a key", key.node->at);
        return std::nullopt;
      }
      Value read_key = Scalar(*key.node);
      all_text = all_text && read_key.Is<std::string>();
      entries.push_back(KeyValue{key.node.get(), &value_node, std::move(read_key), {}});
    }
    // Top-level keys are their written text (a null key is dropped). In a nested mapping with
    // any key that is not text, every key is its read value in text form: 1.10 becomes "1.1".
    MapBuilder explicit_keys;
    for (KeyValue& entry : entries) {
      const bool dropped = top && entry.read_key.Is<Value::Null>();
      std::string key = top || all_text ? entry.key->text : ToText(&entry.read_key);
      if (diag_ != nullptr && !dropped) Record(key, *entry.key, *entry.value_node);
      if (diag_ != nullptr) path_.push_back(key);
      auto value = Any(*entry.value_node, depth + 1, error);  // a dropped entry must decode too
      if (diag_ != nullptr) path_.pop_back();
      if (!value) return std::nullopt;
      if (!dropped) explicit_keys.Put(std::move(key), std::move(*value));
    }
    if (merge_source == nullptr) return std::move(explicit_keys).Take();
    // Merged entries come first so that an explicit key also wins over a merged key that
    // differs from it only in letter case (the later of such keys wins when keys are folded).
    MapBuilder merged;
    if (!Merge(*merge_source, explicit_keys, merged, depth, error)) return std::nullopt;
    for (auto& [key, value] : std::move(explicit_keys).Take()) merged.Put(key, std::move(value));
    return std::move(merged).Take();
  }

  std::size_t budget_;
  std::size_t values_ = 0;
  Diagnostics* diag_;
  std::vector<std::string> path_;  // keys down to the mapping being built, for `diag_`
};

}  // namespace

std::optional<Value> DecodeYaml(std::string_view bytes, std::string* error, Diagnostics* diag) {
  std::string reason;
  EventReader reader(bytes, diag);
  const NodePtr root = reader.ReadFirstDocument(reason);
  std::optional<Value> result;
  if (root != nullptr) {
    result = ValueBuilder(reader.node_count(), diag).Root(*root, reason);
  } else if (reason.empty()) {
    result = Value::Map{};  // no document at all: empty or comments only
  }
  if (!result && error != nullptr) *error = reason;
  return result;
}

}  // namespace confstore
