// The lookup tables of the DNS application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dns/ipv4.hpp"

namespace dns {

// The text with A to Z turned into a to z; every other byte as it is.
std::string FoldCase(std::string_view text);

// A lookup table from a trimmed name to a value: the entries in one array, found through an
// open-addressing index of entry positions. A table of a million names is one allocation for
// the entries and one for the index, built without a node per name or a search per insert.
// Names are compared without regard to ASCII letter case (RFC 4343): the table holds them
// folded to lower case, and a name looked up is folded as it is read, without a copy.
template <typename Value>
class BasicTable {
 public:
  using value_type = std::pair<std::string, Value>;
  using const_iterator = const value_type*;

  BasicTable() = default;
  // Takes over `entries`, folding their names. Of names that differ only in letter case the
  // later entry wins, as the later of two such keys in a configuration file does.
  explicit BasicTable(std::vector<value_type> entries);

  // Adds the entry, its name folded, unless the name is there; an entry already there keeps its
  // value.
  template <typename V>
  std::pair<const_iterator, bool> emplace(std::string name, V&& value) {
    return Insert(std::move(name), Value(std::forward<V>(value)));
  }
  // The entry of `name` in any letter case, or end().
  const_iterator find(std::string_view name) const;

  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::pair<const_iterator, bool> Insert(std::string name, Value value);

  // An entry's position + 1 (0 is an empty slot) and the high half of its name's hash, so that a
  // probe compares names only when the halves match.
  struct Slot {
    uint32_t entry = 0;
    uint32_t hash = 0;
  };

  // The same for a name in any letter case.
  static uint64_t Hash(std::string_view name);
  // Slots for `count` entries, at most half full; of two entries with one name the earlier is
  // dropped.
  void Index(std::size_t count);
  // The position of the slot that holds `name`, or of the empty slot where it would go.
  std::size_t SlotAt(std::string_view name, uint64_t hash) const;

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;  // a power of two in size, or none
};

// A table of text values, such as the NS table's name-server host names.
using Table = BasicTable<std::string>;
// The A table: each value's text and, read once when the table is made, its address.
using AddressTable = BasicTable<AddressValue>;

extern template class BasicTable<std::string>;
extern template class BasicTable<AddressValue>;

// The two lookup tables, keyed by trimmed names in any letter case.
struct Records {
  AddressTable TypeA;  // name or "*." wildcard key -> address, read once
  Table TypeNS;        // name -> absolute name-server host name
};

}  // namespace dns
