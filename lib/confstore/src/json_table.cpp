#include "json_table.hpp"

#include <nlohmann/json.hpp>

#include "convert.hpp"

namespace confstore {

std::map<std::string, std::string> ToStringTable(const Value* value) {
  std::map<std::string, std::string> table;
  if (value == nullptr) return table;
  if (const auto* map = value->As<Value::Map>()) {
    for (const auto& [name, item] : *map) table.emplace(name, ToText(&item));
    return table;
  }
  const auto* text = value->As<std::string>();
  if (text == nullptr) return table;
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return table;
  // Member names stay as written. A member whose value is not a string gives its JSON text
  // (1, true, null, [1,2], {"a":1}); of repeated names the last one counts.
  for (const auto& [name, member] : json.items()) {
    table.emplace(name, member.is_string() ? member.get<std::string>() : member.dump());
  }
  return table;
}

}  // namespace confstore
