// Reusable 512-byte UDP receive buffers of one worker (used by that worker's thread only).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dnsserver {

inline constexpr size_t kUdpBufferSize = 512;

class BufferPool {
 public:
  using Buffer = std::unique_ptr<std::array<uint8_t, kUdpBufferSize>>;

  Buffer Take() {
    if (free_.empty()) return std::make_unique_for_overwrite<std::array<uint8_t, kUdpBufferSize>>();
    Buffer buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void Give(Buffer buffer) {
    if (free_.size() < kMaxKept) free_.push_back(std::move(buffer));
  }

 private:
  // Beyond this many idle buffers a burst's extras are freed rather than kept.
  static constexpr size_t kMaxKept = 4096;
  std::vector<Buffer> free_;
};

}  // namespace dnsserver
