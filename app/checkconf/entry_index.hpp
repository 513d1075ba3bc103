// The recorded entries by key path, joined once, so that each check finds an entry without
// walking all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "confstore/diagnostics.hpp"

namespace checkconf {

class EntryIndex {
 public:
  // `diag` must outlive the index and keep its entries unchanged.
  explicit EntryIndex(const confstore::Diagnostics& diag);
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;

  // The entry whose value a read of `path` gives, or null.
  const confstore::Entry* Find(std::string_view path) const;

  // For `diag.entries[i]`: its path, the path of the mapping that holds it ("" at the top
  // level), and the entry with the same path met just before it (null for the first).
  std::string_view PathOf(std::size_t i) const;
  std::string_view ParentOf(std::size_t i) const;
  const confstore::Entry* EarlierOf(std::size_t i) const;

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  struct Slot {
    const confstore::Entry* read = nullptr;
    std::size_t last = kNone;
  };

  const confstore::Diagnostics& diag_;
  std::string paths_;                 // every entry's keys joined with ".", one after the other
  std::vector<std::size_t> ends_;     // one per entry, where its path in `paths_` ends
  std::vector<std::size_t> earlier_;  // one per entry, an index into diag_.entries or kNone
  std::unordered_map<std::string_view, Slot> by_path_;
};

}  // namespace checkconf
