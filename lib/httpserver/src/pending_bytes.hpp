// The bytes of a request not yet whole, kept between reads. Small amounts live on the heap;
// from kMappedFrom on they live in pages of their own, mapped for them and unmapped when they
// are done with, so that many heads that grow and then go leave no holes in the heap and the
// memory the process holds is the memory they hold.
#pragma once

#include <cstddef>
#include <string_view>

namespace httpserver {

class PendingBytes {
 public:
  static constexpr size_t kMappedFrom = 16 * 1024;

  PendingBytes() = default;
  ~PendingBytes() { Release(); }
  PendingBytes(const PendingBytes&) = delete;
  PendingBytes& operator=(const PendingBytes&) = delete;

  std::string_view view() const { return {data_, size_}; }
  bool empty() const { return size_ == 0; }
  // The memory held, the reserve included.
  size_t held() const { return capacity_; }

  // Adds `bytes` at the end; false when no memory could be had for them (nothing changes).
  bool Append(std::string_view bytes);
  // Drops the first `count` bytes; the memory goes back once none remain.
  void Consume(size_t count);
  void Release();

 private:
  bool Reserve(size_t needed);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace httpserver
