// The daemon's answer statistics, kept per thread without locks: each thread writes only its
// own block, which sits on cache lines of its own, and a scrape sums every block. Nothing is
// counted until Enable, so without the monitor the answer path pays one predictable test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace dns::stats {

// One counter with a single writer, its own thread: a plain add, no locked instruction; any
// thread may read it.
class Count {
 public:
  void Add(uint64_t n = 1) {
    value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  uint64_t Get() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

struct alignas(64) Block {
  Count console_lines;
};

// Starts the counting; called once, before any worker runs.
void Enable();
bool Enabled();

// The calling thread's own block, made on its first use; blocks outlive their threads.
Block& Mine();

// Calls `visit` with every block made so far.
void ForEach(const std::function<void(const Block&)>& visit);

// Counts the lines in `text`, a whole number of lines, when counting is on.
void CountLines(std::string_view text);

}  // namespace dns::stats
