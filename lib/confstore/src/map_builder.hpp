// Builds a Value::Map with unique keys in first-seen order, in linear time.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "confstore/value.hpp"

namespace confstore {

class MapBuilder {
 public:
  MapBuilder() = default;
  MapBuilder(const MapBuilder&) = delete;
  MapBuilder& operator=(const MapBuilder&) = delete;

  // A key seen before keeps its place and takes the new value: the later entry wins.
  void Put(Text key, Value value) {
    if (const auto it = index_.find(key.view()); it != index_.end()) {
      map_[*it].second = std::move(value);
      return;
    }
    map_.emplace_back(std::move(key), std::move(value));
    index_.insert(map_.size() - 1);
  }
  void PutIfAbsent(Text key, Value value) {
    if (!Has(key)) Put(std::move(key), std::move(value));
  }
  bool Has(std::string_view key) const { return index_.contains(key); }
  Value::Map Take() && { return std::move(map_); }

 private:
  // The index holds entry positions, hashed and compared by their keys, so that no key is stored
  // twice and growing the entries moves nothing the index points into.
  struct KeyOf {
    const Value::Map* map;
    std::string_view operator()(std::string_view key) const { return key; }
    std::string_view operator()(std::size_t at) const { return (*map)[at].first.view(); }
  };
  struct Hash {
    using is_transparent = void;
    KeyOf key;
    template <typename K>
    std::size_t operator()(const K& k) const {
      return std::hash<std::string_view>{}(key(k));
    }
  };
  struct Equal {
    using is_transparent = void;
    KeyOf key;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return key(a) == key(b);
    }
  };

  Value::Map map_;
  std::unordered_set<std::size_t, Hash, Equal> index_{0, Hash{KeyOf{&map_}}, Equal{KeyOf{&map_}}};
};

}  // namespace confstore
