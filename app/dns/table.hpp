// The lookup tables of the DNS application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dns {

// A lookup table from a trimmed name to a text value: the entries in one array, found through an
// open-addressing index of entry positions. A table of a million names is one allocation for
// the entries and one for the index, built without a node per name or a search per insert.
class Table {
 public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = const value_type*;

  Table() = default;
  // Takes over `entries`, whose names are unique (as the configuration store gives them).
  explicit Table(std::vector<value_type> entries);

  // Adds the entry unless the name is there; an entry already there keeps its value.
  std::pair<const_iterator, bool> emplace(std::string name, std::string value);
  // The entry of `name`, or end().
  const_iterator find(std::string_view name) const;

  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  // An entry's position + 1 (0 is an empty slot) and the high half of its name's hash, so that a
  // probe compares names only when the halves match.
  struct Slot {
    uint32_t entry = 0;
    uint32_t hash = 0;
  };

  static uint64_t Hash(std::string_view name);
  // Slots for `count` entries, at most half full.
  void Index(std::size_t count);
  void Place(uint32_t entry, uint64_t hash);

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;  // a power of two in size, or none
};

// The two lookup tables, keyed by trimmed names.
struct Records {
  Table TypeA;   // name or "*." wildcard key -> address text
  Table TypeNS;  // name -> absolute name-server host name
};

}  // namespace dns
