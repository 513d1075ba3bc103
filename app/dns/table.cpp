/*
 * Keeps entries in insertion order in one array and finds them by linear probing over slots that
 * hold positions, not pointers, so growth of the array leaves the slots valid. Iterators do not
 * survive that growth. At least half the slots stay empty, which is what ends each probe.
 */
#include "dns/table.hpp"

#include <functional>

namespace dns {

Table::Table(std::vector<value_type> entries) : entries_(std::move(entries)) {
  Index(entries_.size());
}

uint64_t Table::Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

void Table::Index(std::size_t count) {
  // Five entries need ten slots, so the size doubles from 8 to 16.
  std::size_t size = 8;
  while (size < 2 * count) size *= 2;
  slots_.assign(size, Slot{});
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Place(static_cast<uint32_t>(i), Hash(entries_[i].first));
  }
}

void Table::Place(uint32_t entry, uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].entry != 0) at = (at + 1) & mask;
  slots_[at] = Slot{entry + 1, static_cast<uint32_t>(hash >> 32)};
}

std::pair<Table::const_iterator, bool> Table::emplace(std::string name, std::string value) {
  if (const auto it = find(name); it != end()) return {it, false};
  entries_.emplace_back(std::move(name), std::move(value));
  // A default-built table has no slots, so its first entry lands here and Index runs before Place
  // needs a mask.
  if (2 * entries_.size() > slots_.size()) {
    Index(entries_.size());
  } else {
    Place(static_cast<uint32_t>(entries_.size() - 1), Hash(entries_.back().first));
  }
  return {end() - 1, true};
}

Table::const_iterator Table::find(std::string_view name) const {
  if (slots_.empty()) return end();
  const uint64_t hash = Hash(name);
  const auto high = static_cast<uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask; slots_[at].entry != 0; at = (at + 1) & mask) {
    const Slot slot = slots_[at];
    if (slot.hash == high && entries_[slot.entry - 1].first == name) {
      return &entries_[slot.entry - 1];
    }
  }
  return end();
}

}  // namespace dns
