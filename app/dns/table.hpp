// The lookup tables of the DNS application.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dns {

// Hash that lets a table be searched with a string_view without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
// A lookup table from a trimmed name to a text value.
using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

}  // namespace dns
