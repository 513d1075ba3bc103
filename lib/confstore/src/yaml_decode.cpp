// YAML decoding: libyaml's event parser builds a compact node tree of the first document (all
// nodes in one array, all scalar text in one buffer, aliases resolved to shared nodes); our own
// rules then turn nodes into values. Both stages charge what they build to one memory budget.

#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "budget.hpp"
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
constexpr std::string_view kYamlPrefix = "yaml: ";
constexpr std::string_view kOverBudget =
    "yaml: the document takes more memory than its size allows";

using NodeId = uint32_t;

// A place in the text buffer.
struct Span {
  uint32_t begin = 0, size = 0;
};

// A child as written: the node, and the alias name when it was written as an alias.
struct Child {
  NodeId node;
  Span alias;  // empty unless written as an alias
  bool is_alias() const { return alias.size != 0; }
};

struct Node {
  enum class Kind : uint8_t { kScalar, kSequence, kMapping };
  Kind kind = Kind::kScalar;
  bool plain = false;  // a plain scalar without the string tag: resolved by the plain rules
  Span text;           // scalar text
  uint32_t first_child = 0, child_count = 0;  // sequence items, or mapping keys and values in turn
  uint32_t line = 0, column = 0;              // where the node starts, both from 1

  Position at() const { return Position{line, column}; }
};

// The document's nodes. Aliases share their anchor's node, so the tree is a graph without cycles.
struct Document {
  std::vector<Node> nodes;
  std::vector<Child> children;
  std::string text;

  const Node& at(NodeId id) const { return nodes[id]; }
  std::string_view TextOf(Span span) const {
    return std::string_view(text).substr(span.begin, span.size);
  }
  std::string_view TextOf(const Node& node) const { return TextOf(node.text); }
  std::span<const Child> ChildrenOf(const Node& node) const {
    return std::span(children).subspan(node.first_child, node.child_count);
  }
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

// A node that starts at `mark`.
Node NodeAt(const yaml_mark_t& mark) {
  Node node;
  node.line = static_cast<uint32_t>(mark.line + 1);
  node.column = static_cast<uint32_t>(mark.column + 1);
  return node;
}

class EventReader {
 public:
  EventReader(std::string_view bytes, Document& doc, MemoryBudget& budget, Diagnostics* diag)
      : doc_(doc), budget_(budget), diag_(diag) {
    yaml_parser_initialize(&parser_);
    // libyaml detects UTF-16 from its byte-order mark and skips a UTF-8 one.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
  }
  ~EventReader() { yaml_parser_delete(&parser_); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The root node of the first document: nothing, with an empty `error`, for a stream without
  // documents.
  std::optional<NodeId> ReadFirstDocument(std::string& error) {
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) {
        error = std::string("yaml: ") + Where(parser_.problem_mark) + ": " +
                (parser_.problem != nullptr ? parser_.problem : "syntax error");
        if (parser_.context != nullptr) error += std::string(" ") + parser_.context;
        ReportParserError();
        return std::nullopt;
      }
      bool ok = Handle(event, error);
      const yaml_event_type_t type = event.type;
      const yaml_mark_t mark = event.start_mark;
      yaml_event_delete(&event);
      if (ok && !budget_.Follow(HeldBytes(), tracked_)) ok = OverBudget(mark, error);
      if (!ok) return std::nullopt;
      // Later documents are never looked at.
      if (type == YAML_DOCUMENT_END_EVENT || type == YAML_STREAM_END_EVENT) return root_;
    }
  }

 private:
  void ReportParserError() {
    if (diag_ == nullptr) return;
    Report(diag_, parser_.problem != nullptr ? parser_.problem : "syntax error",
           At(parser_.problem_mark));
    if (parser_.context != nullptr) {
      diag_->context = parser_.context;
      diag_->context_at = At(parser_.context_mark);
    }
  }

  struct Open {
    NodeId node;
    std::string anchor;
    std::size_t pending_from;  // where its children start in pending_
  };

  // What the tree and its builder hold: the buffers' whole capacity, as allocated.
  std::size_t HeldBytes() const {
    return doc_.nodes.capacity() * sizeof(Node) + doc_.children.capacity() * sizeof(Child) +
           doc_.text.capacity() + pending_.capacity() * sizeof(Child) +
           open_.capacity() * sizeof(Open);
  }

  static std::string Text(const yaml_char_t* text) {
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }

  // Appends text to the buffer; nothing when the buffer would outgrow its 32-bit offsets.
  std::optional<Span> Keep(std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max() - doc_.text.size()) return std::nullopt;
    const Span span{static_cast<uint32_t>(doc_.text.size()), static_cast<uint32_t>(text.size())};
    doc_.text.append(text);
    return span;
  }

  std::optional<NodeId> NewNode(Node node) {
    if (doc_.nodes.size() >= std::numeric_limits<NodeId>::max()) return std::nullopt;
    doc_.nodes.push_back(node);
    return static_cast<NodeId>(doc_.nodes.size() - 1);
  }

  bool OverBudget(const yaml_mark_t& mark, std::string& error) {
    error = kOverBudget;
    Report(diag_, kOverBudget.substr(kYamlPrefix.size()), At(mark));
    return false;
  }

  bool Handle(const yaml_event_t& event, std::string& error) {
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        const std::string_view text(reinterpret_cast<const char*>(event.data.scalar.value),
                                    event.data.scalar.length);
        Node node = NodeAt(event.start_mark);
        const auto span = Keep(text);
        if (!span) return OverBudget(event.start_mark, error);
        node.text = *span;
        // Quoted and block scalars are text, as are scalars tagged !!str or "!". Other tags are
        // not interpreted: the scalar's style decides.
        const std::string tag = Text(event.data.scalar.tag);
        node.plain =
            event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && tag != kStrTag && tag != "!";
        const auto id = NewNode(node);
        if (!id) return OverBudget(event.start_mark, error);
        Finish(*id, Text(event.data.scalar.anchor));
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
        const auto span = Keep(name);
        if (!span) return OverBudget(event.start_mark, error);
        Add(Child{it->second, *span});
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (open_.size() >= kMaxDepth) {
          error = "yaml: " + Where(event.start_mark) + ": nesting too deep";
          Report(diag_, "nesting too deep", At(event.start_mark));
          return false;
        }
        const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        Node node = NodeAt(event.start_mark);
        node.kind = sequence ? Node::Kind::kSequence : Node::Kind::kMapping;
        const auto id = NewNode(node);
        if (!id) return OverBudget(event.start_mark, error);
        open_.push_back(Open{
            *id,
            Text(sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor),
            pending_.size()});
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Open done = std::move(open_.back());
        open_.pop_back();
        // The children, gathered while the node was open, move to their final place in one run.
        Node& node = doc_.nodes[done.node];
        node.first_child = static_cast<uint32_t>(doc_.children.size());
        node.child_count = static_cast<uint32_t>(pending_.size() - done.pending_from);
        doc_.children.insert(doc_.children.end(), pending_.begin() + done.pending_from,
                             pending_.end());
        pending_.resize(done.pending_from);
        // A big mapping's children leave a big buffer behind; it is handed back.
        if (pending_.capacity() > 4 * pending_.size() + 4096) pending_.shrink_to_fit();
        Finish(done.node, done.anchor);
        return true;
      }
      default:
        return true;
    }
  }

  // A complete node: its anchor becomes known from here on, so a node cannot refer to itself.
  void Finish(NodeId node, const std::string& anchor) {
    if (!anchor.empty()) anchors_[anchor] = node;
    Add(Child{node, {}});
  }

  void Add(Child child) {
    if (open_.empty()) {
      root_ = child.node;
    } else {
      pending_.push_back(child);
    }
  }

  yaml_parser_t parser_;
  Document& doc_;
  MemoryBudget& budget_;
  Diagnostics* diag_;
  std::vector<Open> open_;
  std::vector<Child> pending_;
  std::unordered_map<std::string, NodeId> anchors_;
  std::optional<NodeId> root_;
  std::size_t tracked_ = 0;  // HeldBytes() as last charged
};

// Turns nodes into values, counting every value made so that aliases cannot blow up the tree.
class ValueBuilder {
 public:
  ValueBuilder(const Document& doc, MemoryBudget& budget, Diagnostics* diag)
      : doc_(doc),
        budget_(budget),
        diag_(diag),
        max_values_(std::max(kMinValueBudget, doc.nodes.size() * kExpansionFactor)) {}

  // Whether the aliases expanded the document past its value count.
  bool expanded() const { return expanded_; }

  std::optional<Value> Root(NodeId root_id, std::string& error) {
    const Node& root = doc_.at(root_id);
    if (root.kind == Node::Kind::kMapping) return Mapping(root, /*top=*/true, 0, error);
    if (root.kind == Node::Kind::kScalar && Scalar(root).Is<Value::Null>()) return Value::Map{};
    error = "yaml: the top level is not a mapping";
    Report(diag_, "the top level is not a mapping", root.at());
    return std::nullopt;
  }

 private:
  Value Scalar(const Node& node) const {
    const std::string_view text = doc_.TextOf(node);
    return node.plain ? ResolvePlainScalar(text) : Value(Text(text));
  }

  bool IsMergeKey(const Child& key) const {
    const Node& node = doc_.at(key.node);
    return !key.is_alias() && node.kind == Node::Kind::kScalar && node.plain &&
           doc_.TextOf(node) == "<<";
  }

  bool Count(std::size_t depth, std::string& error) {
    if (depth > kMaxDepth) {
      error = "yaml: nesting too deep";
      Report(diag_, "nesting too deep", {});
      return false;
    }
    if (++values_ > max_values_) {
      expanded_ = true;
      error = "yaml: document expands to too many values";
      Report(diag_, "document expands to too many values", {});
      return false;
    }
    return true;
  }

  // `node` is what the value was built from: where an over-budget failure is reported.
  std::optional<Value> Charged(Value value, const Node& node, std::string& error) {
    if (budget_.ChargeValue(value)) return value;
    return OverBudget(node, error);
  }

  std::nullopt_t OverBudget(const Node& node, std::string& error) {
    error = kOverBudget;
    Report(diag_, kOverBudget.substr(kYamlPrefix.size()), node.at());
    return std::nullopt;
  }

  std::optional<Value> Any(const Node& node, std::size_t depth, std::string& error) {
    if (!Count(depth, error)) return std::nullopt;
    switch (node.kind) {
      case Node::Kind::kScalar:
        return Charged(Scalar(node), node, error);
      case Node::Kind::kMapping:
        return Mapping(node, /*top=*/false, depth, error);
      case Node::Kind::kSequence: {
        Value::List list;
        list.reserve(node.child_count);
        for (const Child& item : doc_.ChildrenOf(node)) {
          if (diag_ != nullptr) path_.push_back(std::to_string(list.size()));
          auto value = Any(doc_.at(item.node), depth + 1, error);
          if (diag_ != nullptr) path_.pop_back();
          if (!value) return std::nullopt;
          list.push_back(std::move(*value));
        }
        return Charged(std::move(list), node, error);
      }
    }
    return std::nullopt;
  }

  // Same node kind and same written text (an alias is written as its name) is a duplicate.
  // Gives the second key and the first one. Keys are kept in an open-addressing table of key
  // positions: a table of a million names makes no allocation per key. Each slot holds the high
  // half of its key's hash beside the position, so that a probe reaches into the nodes only when
  // the halves match.
  std::optional<std::pair<const Node*, const Node*>> DuplicateKeys(const Node& node) const {
    const auto children = doc_.ChildrenOf(node);
    const auto written = [&](std::size_t key) {
      const Child& child = children[key];
      const Node& key_node = doc_.at(child.node);
      return child.is_alias() ? std::pair(-1, doc_.TextOf(child.alias))
                              : std::pair(static_cast<int>(key_node.kind), doc_.TextOf(key_node));
    };
    std::size_t slots = 8;
    while (slots < children.size()) slots *= 2;  // at least twice the keys
    struct Slot {
      uint32_t key = 0;  // key position + 1; 0 is empty
      uint32_t hash = 0;
    };
    std::vector<Slot> table(slots);
    for (std::size_t i = 0; i < children.size(); i += 2) {
      const auto key = written(i);
      const std::size_t hash = std::hash<std::string_view>{}(key.second) + key.first;
      const auto high = static_cast<uint32_t>(hash >> 32);
      std::size_t at = hash & (slots - 1);
      for (; table[at].key != 0; at = (at + 1) & (slots - 1)) {
        const Slot slot = table[at];
        if (slot.hash == high && written(slot.key - 1) == key) {
          return std::pair(&doc_.at(children[i].node), &doc_.at(children[slot.key - 1].node));
        }
      }
      table[at] = Slot{static_cast<uint32_t>(i + 1), high};
    }
    return std::nullopt;
  }

  void Record(std::string_view key, const Node& key_node, const Node& value_node) {
    Entry entry;
    entry.keys = path_;
    entry.keys.emplace_back(key);
    entry.written_key = doc_.TextOf(key_node);
    entry.key = key_node.at();
    entry.value = value_node.at();
    if (value_node.kind == Node::Kind::kScalar) {
      entry.scalar = true;
      entry.plain = value_node.plain;
      entry.text = doc_.TextOf(value_node);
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
      for (const Child& item : doc_.ChildrenOf(source)) sources.push_back(&doc_.at(item.node));
    }
    for (const Node* one : sources) {
      if (one->kind != Node::Kind::kMapping) sources.clear();
    }
    if (sources.empty()) {
      error = "yaml: a merge key needs a mapping or a list of mappings";
      Report(diag_, "a merge key needs a mapping or a list of mappings", source.at());
      return false;
    }
    for (const Node* one : sources) {
      if (!Count(depth + 1, error)) return false;
      auto value = Mapping(*one, /*top=*/false, depth + 1, error);
      if (!value) return false;
      for (auto& [key, item] : *value->As<Value::Map>()) {
        if (!explicit_keys.Has(key)) merged.PutIfAbsent(std::move(key), std::move(item));
      }
    }
    return true;
  }

  // How a mapping's keys are written: a "<<" merge source, any key written as an alias, and
  // whether every key reads as text.
  struct KeyShape {
    const Node* merge_source = nullptr;
    bool any_alias = false;
    bool all_text = true;
  };

  std::optional<KeyShape> ShapeOf(const Node& node, std::string& error) const {
    KeyShape shape;
    const auto children = doc_.ChildrenOf(node);
    for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
      const Child& key = children[i];
      if (IsMergeKey(key)) {
        shape.merge_source = &doc_.at(children[i + 1].node);
        continue;
      }
      const Node& key_node = doc_.at(key.node);
      if (key_node.kind != Node::Kind::kScalar) {
        error = "yaml: a mapping or list used as a key";
        Report(diag_, "a mapping or list used as a key", key_node.at());
        return std::nullopt;
      }
      shape.any_alias = shape.any_alias || key.is_alias();
      shape.all_text = shape.all_text && (!key_node.plain || Scalar(key_node).Is<Text>());
    }
    return shape;
  }

  std::optional<Value> Mapping(const Node& node, bool top, std::size_t depth, std::string& error) {
    if (const auto duplicate = DuplicateKeys(node)) {
      error = "yaml: a mapping has the same key twice";
      Report(diag_, "a mapping has the same key twice", duplicate->first->at(),
             duplicate->second->at());
      return std::nullopt;
    }
    const auto shape = ShapeOf(node, error);
    if (!shape) return std::nullopt;
    // Top-level keys are their written text (a null key is dropped). In a nested mapping with
    // any key that is not text, every key is its read value in text form: 1.10 becomes "1.1".
    // Written text is unique, so without aliases or merges the keys need no index.
    const bool written_keys = top || shape->all_text;
    Value::Map direct;
    MapBuilder explicit_keys;
    const bool unique = written_keys && !shape->any_alias && shape->merge_source == nullptr;
    if (unique) direct.reserve(node.child_count / 2);
    const auto children = doc_.ChildrenOf(node);
    for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
      if (IsMergeKey(children[i])) continue;
      const Node& key_node = doc_.at(children[i].node);
      const Node& value_node = doc_.at(children[i + 1].node);
      const bool dropped = top && key_node.plain && Scalar(key_node).Is<Value::Null>();
      Text key;
      if (written_keys) {
        key = doc_.TextOf(key_node);
      } else {
        const Value read_key = Scalar(key_node);
        key = ToText(&read_key);
      }
      if (diag_ != nullptr) {
        if (!dropped) Record(key, key_node, value_node);
        path_.emplace_back(key.view());
      }
      auto value = Any(value_node, depth + 1, error);  // a dropped entry must decode too
      if (diag_ != nullptr) path_.pop_back();
      if (!value) return std::nullopt;
      if (dropped) continue;
      if (!budget_.ChargeKey(key)) return OverBudget(key_node, error);
      if (unique) {
        direct.emplace_back(std::move(key), std::move(*value));
      } else {
        explicit_keys.Put(std::move(key), std::move(*value));
      }
    }
    if (unique) return Charged(std::move(direct), node, error);
    if (shape->merge_source == nullptr) {
      return Charged(std::move(explicit_keys).Take(), node, error);
    }
    // Merged entries come first so that an explicit key also wins over a merged key that
    // differs from it only in letter case (the later of such keys wins when keys are folded).
    MapBuilder merged;
    if (!Merge(*shape->merge_source, explicit_keys, merged, depth, error)) return std::nullopt;
    for (auto& [key, value] : std::move(explicit_keys).Take()) {
      merged.Put(std::move(key), std::move(value));
    }
    return Charged(std::move(merged).Take(), node, error);
  }

  const Document& doc_;
  MemoryBudget& budget_;
  Diagnostics* diag_;
  std::vector<std::string> path_;  // keys down to the mapping being built, for `diag_`
  std::size_t max_values_;
  std::size_t values_ = 0;
  bool expanded_ = false;
};

}  // namespace

std::optional<Value> DecodeYaml(std::string_view bytes, std::string* error, Diagnostics* diag,
                                DecodeFailure* failure) {
  std::string reason;
  MemoryBudget budget(bytes.size(), Syntax::kYaml);
  std::optional<Value> result;
  bool expanded = false;
  {
    Document doc;
    std::optional<NodeId> root;
    {
      EventReader reader(bytes, doc, budget, diag);
      root = reader.ReadFirstDocument(reason);
    }
    if (root) {
      ValueBuilder builder(doc, budget, diag);
      result = builder.Root(*root, reason);
      expanded = builder.expanded();
    } else if (reason.empty()) {
      result = Value::Map{};  // no document at all: empty or comments only
    }
  }
  if (!result) {
    if (error != nullptr) *error = reason;
    if (failure != nullptr) {
      *failure =
          budget.exhausted() || expanded ? DecodeFailure::kOverBudget : DecodeFailure::kMalformed;
    }
  }
  return result;
}

}  // namespace confstore
