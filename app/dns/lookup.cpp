/*
 * Looks names up in the tables through Find, whose pointers hold only while the table stays
 * unchanged.
 */
#include "dns/lookup.hpp"

namespace dns {
namespace {

std::optional<TableEntry> Find(const Table& table, std::string_view key) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return TableEntry{&it->first, &it->second};
}

}  // namespace

std::optional<std::string> WildcardKey(std::string_view name) {
  size_t last = name.rfind('.');
  // A dot at position 0 is turned away here, since last - 1 would otherwise wrap round.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  // In "a.b.example.com" last is 11 and second is 3, giving "*.example.com"; "example.com" has no
  // second dot.
  size_t second = name.rfind('.', last - 1);
  if (second == std::string_view::npos) return std::nullopt;
  return "*." + std::string(name.substr(second + 1));
}

std::optional<TableEntry> FindTypeA(const Table& type_a, std::string_view name) {
  if (auto entry = Find(type_a, name)) return entry;
  if (auto key = WildcardKey(name)) return Find(type_a, *key);
  return std::nullopt;
}

std::string_view NameServerFor(const Table& type_ns, std::string_view name) {
  auto entry = Find(type_ns, name);
  return entry ? std::string_view(*entry->value) : kDefaultNameServer;
}

}  // namespace dns
