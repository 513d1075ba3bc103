// The value tree that a decoded configuration file becomes.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace confstore {

// A point in time as written in the file: calendar date, time of day and zone offset.
struct TimePoint {
  int year = 0, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
  bool operator==(const TimePoint&) const = default;
};

struct Value {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using List = std::vector<Value>;
  // Entries in file order; keys are unique.
  using Map = std::vector<std::pair<std::string, Value>>;

  std::variant<Null, bool, int64_t, uint64_t, double, std::string, TimePoint, List, Map> data;

  Value() = default;
  template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, Value>) Value(T v)
      : data(std::move(v)) {}  // NOLINT(google-explicit-constructor): tree literals

  template <typename T>
  bool Is() const {
    return std::holds_alternative<T>(data);
  }
  template <typename T>
  const T* As() const {
    return std::get_if<T>(&data);
  }
  template <typename T>
  T* As() {
    return std::get_if<T>(&data);
  }
  bool operator==(const Value&) const = default;
};

}  // namespace confstore
