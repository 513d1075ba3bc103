// Builds a Value::Map with unique keys in first-seen order, in linear time.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "confstore/value.hpp"

namespace confstore {

class MapBuilder {
 public:
  // A key seen before keeps its place and takes the new value: the later entry wins.
  void Put(std::string key, Value value) {
    auto [it, inserted] = index_.try_emplace(key, map_.size());
    if (inserted) {
      map_.emplace_back(std::move(key), std::move(value));
    } else {
      map_[it->second].second = std::move(value);
    }
  }
  void PutIfAbsent(std::string key, Value value) {
    if (!Has(key)) Put(std::move(key), std::move(value));
  }
  bool Has(const std::string& key) const { return index_.contains(key); }
  Value::Map Take() && { return std::move(map_); }

 private:
  Value::Map map_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace confstore
