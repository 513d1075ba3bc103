// The value tree that a decoded configuration file becomes. A table of a million names is a
// million map entries, so the representation is kept small: text of up to 23 bytes (every address
// and most host names) is held in place, and lists, mappings and points in time sit behind one
// pointer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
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

// Owned text in 24 bytes: up to kInline bytes in place, longer text on the heap.
class Text {
 public:
  static constexpr std::size_t kInline = 23;

  Text() noexcept { raw_[kTag] = 0; }
  Text(std::string_view text) { Assign(text); }             // NOLINT(google-explicit-constructor)
  Text(const char* text) : Text(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  Text(const std::string& text)                             // NOLINT(google-explicit-constructor)
      : Text(std::string_view(text)) {}
  Text(const Text& other) { Assign(other.view()); }
  Text(Text&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[kTag] = 0;
  }
  Text& operator=(Text other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~Text() {
    if (OnHeap()) delete[] HeapData();
  }

  std::string_view view() const {
    if (OnHeap()) return {HeapData(), HeapSize()};
    return {reinterpret_cast<const char*>(raw_), raw_[kTag]};
  }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

  bool operator==(const Text& other) const { return view() == other.view(); }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  static constexpr std::size_t kTag = 23;  // in-place size, or kHeap
  static constexpr unsigned char kHeap = 0xFF;

  bool OnHeap() const { return raw_[kTag] == kHeap; }
  const char* HeapData() const {
    const char* data;
    std::memcpy(&data, raw_, sizeof data);
    return data;
  }
  std::size_t HeapSize() const {
    std::size_t size;
    std::memcpy(&size, raw_ + sizeof(char*), sizeof size);
    return size;
  }
  void Assign(std::string_view text) {
    if (text.size() <= kInline) {
      std::memcpy(raw_, text.data(), text.size());
      raw_[kTag] = static_cast<unsigned char>(text.size());
      return;
    }
    char* data = new char[text.size()];
    std::memcpy(data, text.data(), text.size());
    const std::size_t size = text.size();
    std::memcpy(raw_, &data, sizeof data);
    std::memcpy(raw_ + sizeof data, &size, sizeof size);
    raw_[kTag] = kHeap;
  }

  alignas(8) unsigned char raw_[24];
};

// One heap object with value semantics: copies copy the object, equality compares it.
template <typename T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() const { return *ptr_; }
  T* get() const { return ptr_.get(); }
  bool operator==(const Box& other) const { return *ptr_ == *other.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

struct Value {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using List = std::vector<Value>;
  // Entries in file order; keys are unique.
  using Map = std::vector<std::pair<Text, Value>>;

  std::variant<Null, bool, int64_t, uint64_t, double, Text, Box<TimePoint>, Box<List>, Box<Map>>
      data;

  Value() = default;
  template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, Value>) Value(T v)  // NOLINT: tree literals
      : data(Store(std::move(v))) {}

  // T is one of Null, bool, int64_t, uint64_t, double, Text, TimePoint, List, Map.
  template <typename T>
  bool Is() const {
    return std::holds_alternative<Stored<T>>(data);
  }
  template <typename T>
  const T* As() const {
    return Unbox(std::get_if<Stored<T>>(&data));
  }
  template <typename T>
  T* As() {
    return Unbox(std::get_if<Stored<T>>(&data));
  }
  bool operator==(const Value&) const = default;

 private:
  template <typename T>
  static constexpr bool kBoxed =
      std::is_same_v<T, TimePoint> || std::is_same_v<T, List> || std::is_same_v<T, Map>;
  template <typename T>
  using Stored = std::conditional_t<kBoxed<T>, Box<T>, T>;

  template <typename T>
  static auto Store(T v) {
    if constexpr (std::is_convertible_v<T, std::string_view> && !std::is_same_v<T, Text>) {
      return Text(std::string_view(v));
    } else if constexpr (kBoxed<T>) {
      return Box<T>(std::move(v));
    } else {
      return v;
    }
  }
  template <typename S>
  static auto Unbox(S* stored) {
    if constexpr (std::is_same_v<std::remove_const_t<S>, Box<TimePoint>> ||
                  std::is_same_v<std::remove_const_t<S>, Box<List>> ||
                  std::is_same_v<std::remove_const_t<S>, Box<Map>>) {
      return stored == nullptr ? nullptr : stored->get();
    } else {
      return stored;
    }
  }
};

}  // namespace confstore
