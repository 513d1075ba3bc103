#include "dns/table.hpp"

#include <bit>
#include <cstring>

namespace dns {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101;

// `size` (at most 8) bytes from `at`, zero-padded.
uint64_t Load(const char* at, std::size_t size) {
  uint64_t word = 0;
  std::memcpy(&word, at, size);
  return word;
}

// A to Z turned into a to z in each of the eight bytes at once: a byte's low seven bits plus
// an offset reach bit 7 exactly when they are at least 'A', or above 'Z'; bytes from 0x80 up
// have bit 7 set already and are left alone.
uint64_t FoldWord(uint64_t word) {
  const uint64_t low7 = word & (0x7F * kOnes);
  const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
  const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t upper = from_a & ~past_z & ~word & (0x80 * kOnes);
  return word | (upper >> 2);  // bit 7 moved to bit 5: + 0x20
}

void FoldInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Whether `name`, folded, is `folded`.
bool SameName(std::string_view folded, std::string_view name) {
  if (folded.size() != name.size()) return false;
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    if (Load(folded.data() + at, 8) != FoldWord(Load(name.data() + at, 8))) return false;
  }
  const std::size_t rest = name.size() - at;
  return rest == 0 || Load(folded.data() + at, rest) == FoldWord(Load(name.data() + at, rest));
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  FoldInPlace(folded);
  return folded;
}

template <typename Value>
BasicTable<Value>::BasicTable(std::vector<value_type> entries) : entries_(std::move(entries)) {
  for (value_type& entry : entries_) FoldInPlace(entry.first);
  Index(entries_.size());
}

// Eight bytes at a time, folded as they are read, so that every spelling of a name hashes alike.
template <typename Value>
uint64_t BasicTable<Value>::Hash(std::string_view name) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;
  uint64_t hash = name.size() * kMultiplier;
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    hash = (std::rotl(hash, 29) ^ FoldWord(Load(name.data() + at, 8))) * kMultiplier;
  }
  if (at < name.size()) {
    hash = (std::rotl(hash, 29) ^ FoldWord(Load(name.data() + at, name.size() - at))) * kMultiplier;
  }
  return hash ^ (hash >> 32);  // the high bits reach the slot position too
}

template <typename Value>
std::size_t BasicTable<Value>::SlotAt(std::string_view name, uint64_t hash) const {
  const auto high = static_cast<uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (; slots_[at].entry != 0; at = (at + 1) & mask) {
    const Slot slot = slots_[at];
    if (slot.hash == high && SameName(entries_[slot.entry - 1].first, name)) break;
  }
  return at;
}

template <typename Value>
void BasicTable<Value>::Index(std::size_t count) {
  std::size_t size = 8;
  while (size < 2 * count) size *= 2;
  slots_.assign(size, Slot{});
  std::vector<bool> dropped;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const uint64_t hash = Hash(entries_[i].first);
    Slot& slot = slots_[SlotAt(entries_[i].first, hash)];
    if (slot.entry != 0) {  // names that differed only in letter case
      dropped.resize(entries_.size());
      dropped[slot.entry - 1] = true;
    }
    slot = Slot{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(hash >> 32)};
  }
  if (dropped.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!dropped[i]) entries_[kept++] = std::move(entries_[i]);
  }
  entries_.resize(kept);
  Index(kept);
}

template <typename Value>
std::pair<typename BasicTable<Value>::const_iterator, bool> BasicTable<Value>::Insert(
    std::string name, Value value) {
  FoldInPlace(name);
  const uint64_t hash = Hash(name);
  if (!slots_.empty()) {
    if (const Slot slot = slots_[SlotAt(name, hash)]; slot.entry != 0) {
      return {&entries_[slot.entry - 1], false};
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
  if (2 * entries_.size() > slots_.size()) {
    Index(entries_.size());
  } else {
    slots_[SlotAt(entries_.back().first, hash)] =
        Slot{static_cast<uint32_t>(entries_.size()), static_cast<uint32_t>(hash >> 32)};
  }
  return {end() - 1, true};
}

template <typename Value>
typename BasicTable<Value>::const_iterator BasicTable<Value>::find(std::string_view name) const {
  if (slots_.empty()) return end();
  const Slot slot = slots_[SlotAt(name, Hash(name))];
  return slot.entry != 0 ? &entries_[slot.entry - 1] : end();
}

template class BasicTable<std::string>;
template class BasicTable<AddressValue>;

}  // namespace dns
