#include "pending_bytes.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace httpserver {
namespace {

// Mapped buffers are whole multiples of this.
constexpr size_t kMappedStep = 64 * 1024;

size_t RoundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

}  // namespace

bool PendingBytes::Append(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (size_ + bytes.size() > capacity_ && !Reserve(size_ + bytes.size())) return false;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void PendingBytes::Consume(size_t count) {
  if (count >= size_) {
    Release();
    return;
  }
  if (count == 0) return;
  std::memmove(data_, data_ + count, size_ - count);
  size_ -= count;
}

void PendingBytes::Release() {
  if (capacity_ >= kMappedFrom) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool PendingBytes::Reserve(size_t needed) {
  size_t small = RoundUp(needed < 2 * capacity_ ? 2 * capacity_ : needed, 64);
  if (small >= kMappedFrom) small = RoundUp(needed, 64);
  if (small < kMappedFrom) {
    const size_t capacity = small;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }
  // Half as much again each time, so that the copies of a growing head stay within twice its
  // size. (A copy rather than mremap, which the thread sanitizer cannot follow.)
  const size_t grown = capacity_ + capacity_ / 2;
  const size_t capacity = RoundUp(needed < grown ? grown : needed, kMappedStep);
  void* mapped =
      mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  if (size_ != 0) std::memcpy(mapped, data_, size_);
  const size_t size = size_;
  Release();
  data_ = static_cast<char*>(mapped);
  size_ = size;
  capacity_ = capacity;
  return true;
}

}  // namespace httpserver
