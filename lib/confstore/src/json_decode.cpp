// JSON decoding, used when the format is "json": a path with the extension json, or a file found
// with that extension when the path has none.

#include <limits>
#include <nlohmann/json.hpp>

#include "budget.hpp"
#include "confstore/decode.hpp"

namespace confstore {
namespace {

// The top-level object is at depth 0, so a value at depth 256 still converts and one at 257 fails
// the whole document. The limit bounds the recursion between FromJson and Convert.
constexpr std::size_t kMaxDepth = 256;

// Declared ahead because the two functions call each other: Convert sends children through
// FromJson, so that each passes the depth check and is charged.
std::optional<Value> Convert(const nlohmann::ordered_json& json, std::size_t depth,
                             MemoryBudget& budget);

// ordered_json keeps members in file order, so that of two names that differ only in letter case
// the later one wins when keys are folded.
std::optional<Value> FromJson(const nlohmann::ordered_json& json, std::size_t depth,
                              MemoryBudget& budget) {
  if (depth > kMaxDepth) return std::nullopt;
  auto value = Convert(json, depth, budget);
  // The charge comes after conversion, so children are charged before the container that holds
  // them.
  if (!value || !budget.ChargeValue(*value)) return std::nullopt;
  return value;
}

std::optional<Value> Convert(const nlohmann::ordered_json& json, std::size_t depth,
                             MemoryBudget& budget) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::boolean:
      return Value(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
      return Value(json.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto u = json.get<uint64_t>();
      // The parser gives non-negative integers as unsigned. Those that fit are stored as int64_t,
      // so 5 and -5 have the same type; only 9223372036854775808 and above stay uint64_t.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value(static_cast<int64_t>(u));
      }
      return Value(u);
    }
    case nlohmann::ordered_json::value_t::number_float:
      return Value(json.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return Value(json.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      Value::List list;
      list.reserve(json.size());
      for (const auto& item : json) {
        auto value = FromJson(item, depth + 1, budget);
        if (!value) return std::nullopt;
        list.push_back(std::move(*value));
      }
      return list;
    }
    case nlohmann::ordered_json::value_t::object: {
      Value::Map map;
      map.reserve(json.size());
      for (const auto& [name, item] : json.items()) {
        auto value = FromJson(item, depth + 1, budget);
        if (!value) return std::nullopt;
        Text key(name);
        // FromJson has charged only the member's value, so the name is charged here.
        if (!budget.ChargeKey(key)) return std::nullopt;
        map.emplace_back(std::move(key), std::move(*value));
      }
      return map;
    }
    // JSON null arrives here.
    default:
      return Value::Null{};
  }
}

}  // namespace

std::optional<Value> DecodeJson(std::string_view bytes, std::string* error,
                                DecodeFailure* failure) {
  // With exceptions off, a syntax error gives a discarded value, which must be tested before the
  // document is used.
  const auto json = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  std::string reason;
  std::optional<Value> result;
  MemoryBudget budget(bytes.size(), Syntax::kJson);
  if (json.is_discarded()) {
    reason = "json: not valid JSON";
  } else if (!json.is_object()) {
    reason = "json: the top level is not an object";
  } else if (!(result = FromJson(json, 0, budget))) {
    // FromJson returns nothing for both causes; the budget's state tells them apart.
    reason = budget.exhausted() ? "json: the document takes more memory than its size allows"
                                : "json: nesting too deep";
  }
  // Both output pointers may be null, and on success neither target is written. Bad syntax, a
  // wrong top level and excess depth all count as malformed.
  if (!result) {
    if (error != nullptr) *error = reason;
    if (failure != nullptr) {
      *failure = budget.exhausted() ? DecodeFailure::kOverBudget : DecodeFailure::kMalformed;
    }
  }
  return result;
}

}  // namespace confstore
