/*
 * Finds a value by dotted key in nested mappings, where a stored key may itself contain dots.
 * FindKey folds the key, splits it at every dot and passes the parts to Search, which joins runs
 * of them again to try as single keys. The result points into the given tree, so it must not
 * outlive it.
 */
#include "path.hpp"

#include <string>
#include <vector>

#include "fold.hpp"

namespace confstore {
namespace {

const Value* Get(const Value::Map& map, const std::string& key) {
  for (const auto& [name, value] : map) {
    if (name.view() == key) return &value;
  }
  return nullptr;
}

std::string JoinParts(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string key;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) key += '.';
    key += parts[i];
  }
  return key;
}

// Tries parts[from, to) as one key for the longest `to` first, descending into mappings for the
// parts that remain.
const Value* Search(const Value::Map& map, const std::vector<std::string>& parts,
                    std::size_t from) {
  // For "a.b.c" this tries "a.b.c", then "a.b" with "c" inside it, then "a" with the rest. A dead
  // end deeper down returns here and a shorter run is tried.
  for (std::size_t to = parts.size(); to > from; --to) {
    const Value* found = Get(map, JoinParts(parts, from, to));
    if (found == nullptr || found->Is<Value::Null>()) continue;
    if (to == parts.size()) return found;
    if (const auto* inner = found->As<Value::Map>()) {
      if (const Value* deeper = Search(*inner, parts, to)) return deeper;
    }
  }
  return nullptr;
}

}  // namespace

const Value* FindKey(const Value& root, std::string_view key) {
  const auto* map = root.As<Value::Map>();
  if (map == nullptr) return nullptr;
  const std::string folded = FoldCase(key);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = folded.find('.', pos);
    parts.push_back(folded.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return Search(*map, parts, 0);
}

}  // namespace confstore
