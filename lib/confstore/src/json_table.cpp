#include "json_table.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "convert.hpp"

namespace confstore {
namespace {

// Eight bytes of `text` from `from`, zero-padded, as a big-endian number: numbers compare as the
// bytes do.
uint64_t Prefix(std::string_view text, std::size_t from) {
  uint64_t value = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    value = (value << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
  }
  return value;
}

}  // namespace

std::map<std::string, std::string> ToStringTable(const Value* value) {
  std::map<std::string, std::string> table;
  if (value == nullptr) return table;
  if (const auto* map = value->As<Value::Map>()) {
    // Keys are unique: in key order each entry goes in at the end, without a search. The sort
    // compares the keys' first 16 bytes held beside each entry, so that a table of a million
    // names is sorted mostly without reaching into the entries.
    struct Sortable {
      uint64_t high, low;  // the first 16 bytes, zero-padded, in big-endian order
      const std::pair<Text, Value>* entry;
    };
    std::vector<Sortable> sorted;
    sorted.reserve(map->size());
    for (const auto& entry : *map) {
      sorted.push_back({Prefix(entry.first, 0), Prefix(entry.first, 8), &entry});
    }
    std::sort(sorted.begin(), sorted.end(), [](const Sortable& a, const Sortable& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      return a.entry->first.view() < b.entry->first.view();
    });
    // The texts are made before the tree's nodes, so that a reader who keeps the texts and
    // frees the nodes frees one run of memory the allocator can hand back, not holes between
    // texts.
    std::vector<std::pair<std::string, std::string>> texts;
    texts.reserve(sorted.size());
    for (const Sortable& one : sorted) {
      texts.emplace_back(one.entry->first.str(), ToText(&one.entry->second));
    }
    for (auto& [name, text] : texts) {
      table.emplace_hint(table.end(), std::move(name), std::move(text));
    }
    return table;
  }
  auto entries = ToStringEntries(value);
  table.insert(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  return table;
}

std::vector<std::pair<std::string, std::string>> ToStringEntries(const Value* value) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (value == nullptr) return entries;
  if (const auto* map = value->As<Value::Map>()) {
    entries.reserve(map->size());
    for (const auto& [name, item] : *map) entries.emplace_back(name.str(), ToText(&item));
    return entries;
  }
  const auto* text = value->As<Text>();
  if (text == nullptr) return entries;
  // In the order of the text, so that of two names that differ only in letter case the later
  // one is known.
  const auto json =
      nlohmann::ordered_json::parse(text->view(), nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return entries;
  // Member names stay as written. A member whose value is not a string gives its JSON text
  // (1, true, null, [1,2], {"a":1}); of repeated names the parser keeps the last one.
  for (const auto& [name, member] : json.items()) {
    entries.emplace_back(name, member.is_string() ? member.get<std::string>() : member.dump());
  }
  return entries;
}

}  // namespace confstore
