#include "dns/lookup.hpp"

#include <array>

namespace dns {
namespace {

// The longest name text a query can carry: 255 wire bytes, each written as \DDD at most.
constexpr std::size_t kMaxQueryNameText = 4 * 255;

std::optional<TableEntry> Find(const AddressTable& table, std::string_view key,
                               bool wildcard = false) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return TableEntry{&it->first, &it->second, wildcard};
}

// The last two "."-separated parts of `name`, when it has more than two parts.
std::optional<std::string_view> WildcardSuffix(std::string_view name) {
  size_t last = name.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  size_t second = name.rfind('.', last - 1);
  if (second == std::string_view::npos) return std::nullopt;
  return name.substr(second + 1);
}

}  // namespace

std::optional<std::string> WildcardKey(std::string_view name) {
  if (auto suffix = WildcardSuffix(name)) return "*." + std::string(*suffix);
  return std::nullopt;
}

std::optional<TableEntry> FindTypeA(const AddressTable& type_a, std::string_view name) {
  if (auto entry = Find(type_a, name)) return entry;
  const std::optional<std::string_view> suffix = WildcardSuffix(name);
  if (!suffix) return std::nullopt;
  // The key on the stack for a query's name; a longer text (the checker's) gets a string.
  if (suffix->size() > kMaxQueryNameText) return Find(type_a, *WildcardKey(name), true);
  std::array<char, 2 + kMaxQueryNameText> key;  // only the used part is written
  key[0] = '*';
  key[1] = '.';
  suffix->copy(key.data() + 2, suffix->size());
  return Find(type_a, std::string_view(key.data(), 2 + suffix->size()), true);
}

std::string_view NameServerFor(const Table& type_ns, std::string_view name) {
  auto entry = type_ns.find(name);
  return entry != type_ns.end() ? std::string_view(entry->second) : kDefaultNameServer;
}

}  // namespace dns
