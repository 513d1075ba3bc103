// The memory a decode may take, charged as the parse tree and the values are built.
#pragma once

#include <algorithm>
#include <cstddef>

#include "confstore/decode.hpp"
#include "confstore/value.hpp"

namespace confstore {

class MemoryBudget {
 public:
  MemoryBudget(std::size_t input_bytes, Syntax syntax)
      : limit_(DecodeBudget(input_bytes, syntax)) {}

  // False once what is held passes the budget; every later charge fails too.
  bool Charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ > limit_) exhausted_ = true;
    return !exhausted_;
  }
  // Memory given back, such as a buffer that shrank.
  void Release(std::size_t bytes) { used_ -= std::min(bytes, used_); }
  // Follows a quantity that grows and shrinks: `held` is its size now, `tracked` its size at
  // the last call, updated here.
  bool Follow(std::size_t held, std::size_t& tracked) {
    const std::size_t before = tracked;
    tracked = held;
    if (held < before) {
      Release(before - held);
      return !exhausted_;
    }
    return Charge(held - before);
  }
  // One value, with the heap part its text or box adds.
  bool ChargeValue(const Value& value) {
    std::size_t bytes = sizeof(Value);
    if (const auto* text = value.As<Text>()) bytes += HeapBytes(*text);
    if (value.Is<TimePoint>()) bytes += sizeof(TimePoint);
    if (value.Is<Value::List>()) bytes += sizeof(Value::List);
    if (value.Is<Value::Map>()) bytes += sizeof(Value::Map);
    return Charge(bytes);
  }
  // One mapping entry's key.
  bool ChargeKey(const Text& key) { return Charge(sizeof(Text) + HeapBytes(key)); }

  bool exhausted() const { return exhausted_; }

 private:
  static std::size_t HeapBytes(const Text& text) {
    return text.size() > Text::kInline ? text.size() : 0;
  }

  std::size_t limit_;
  std::size_t used_ = 0;
  bool exhausted_ = false;
};

}  // namespace confstore
