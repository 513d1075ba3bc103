#include "checkconf/entry_index.hpp"

namespace checkconf {

EntryIndex::EntryIndex(const confstore::Diagnostics& diag) : diag_(diag) {
  ends_.reserve(diag.entries.size());
  for (const confstore::Entry& entry : diag.entries) {
    for (std::size_t k = 0; k < entry.keys.size(); ++k) {
      if (k != 0) paths_ += '.';
      paths_ += entry.keys[k];
    }
    ends_.push_back(paths_.size());
  }
  // `paths_` is complete, so views into it stay valid from here on.
  earlier_.reserve(ends_.size());
  by_path_.reserve(ends_.size());
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    const confstore::Entry& entry = diag.entries[i];
    Slot& slot = by_path_[PathOf(i)];
    // The store tries the longest leading run of parts as one key first, so fewer keys win; of
    // equal ones the later (keys differing in case only).
    if (slot.read == nullptr || entry.keys.size() <= slot.read->keys.size()) slot.read = &entry;
    earlier_.push_back(slot.last);
    slot.last = i;
  }
}

const confstore::Entry* EntryIndex::Find(std::string_view path) const {
  const auto it = by_path_.find(path);
  return it != by_path_.end() ? it->second.read : nullptr;
}

std::string_view EntryIndex::PathOf(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(paths_).substr(begin, ends_[i] - begin);
}

std::string_view EntryIndex::ParentOf(std::size_t i) const {
  const std::vector<std::string>& keys = diag_.entries[i].keys;
  if (keys.size() < 2) return {};
  return PathOf(i).substr(0, PathOf(i).size() - keys.back().size() - 1);
}

const confstore::Entry* EntryIndex::EarlierOf(std::size_t i) const {
  return earlier_[i] == kNone ? nullptr : &diag_.entries[earlier_[i]];
}

}  // namespace checkconf
