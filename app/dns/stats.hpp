// The daemon's answer statistics, kept per thread without locks: each thread writes only its
// own block, which sits on cache lines of its own, and a scrape sums every block. Nothing is
// counted until Enable, so without the monitor the answer path pays one predictable test.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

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

// The question types counted apart; every other type is kOther.
enum QType : uint8_t { kA, kAAAA, kNS, kOther, kQTypes };
inline constexpr std::array<std::string_view, kQTypes> kQTypeNames = {"A", "AAAA", "NS", "other"};
QType QTypeOf(uint16_t type);

// Where an answer came from; kServer: the daemon's own reply (FORMERR, NOTIMP, REFUSED, or a
// type it holds no records of).
enum Source : uint8_t { kTable, kWildcard, kUpstream, kNs, kServer, kSources };
inline constexpr std::array<std::string_view, kSources> kSourceNames = {"table", "wildcard",
                                                                        "upstream", "ns", "server"};

// Why an upstream lookup gave no answer.
enum Failure : uint8_t {
  kNoSuchHost,
  kTimeout,
  kRefused,
  kMisbehaving,
  kTransport,
  kLoop,   // the upstream is this daemon
  kLimit,  // too many lookups in flight
  kFailures
};
inline constexpr std::array<std::string_view, kFailures> kFailureNames = {
    "no_such_host", "timeout", "refused", "misbehaving", "transport", "loop", "limit"};

inline constexpr int kRcodes = 16;

// Durations in doubling buckets from 0.25 ms (upper bounds 0.00025 s to 8.192 s), and one more
// for longer ones; counted apart, summed into cumulative buckets when scraped.
inline constexpr int kBuckets = 16;
inline constexpr double kFirstBound = 0.00025;
class Durations {
 public:
  void Observe(std::chrono::nanoseconds elapsed);
  uint64_t Bucket(int i) const { return buckets_[i].Get(); }  // 0 .. kBuckets (the longer ones)
  uint64_t SumNanoseconds() const { return sum_ns_.Get(); }

 private:
  std::array<Count, kBuckets + 1> buckets_;
  Count sum_ns_;
};

struct alignas(64) Block {
  std::array<Count, kQTypes> requests;
  std::array<std::array<Count, kSources>, kRcodes> responses;
  std::array<Durations, kSources> durations;
  Count lookups_started, lookups_finished;
  Durations lookup_durations;
  std::array<Count, kFailures> failures;
  Count console_lines;
};

namespace internal {
inline std::atomic<bool> enabled{false};
inline thread_local Block* mine = nullptr;
Block* MakeMine();
}  // namespace internal

// Starts the counting; called once, before any worker runs. `proto` labels every request.
void Enable(std::string_view proto);
// Inline, as the answer path asks on every query: one load of a flag that never changes after
// start, so the branch on it is predicted.
inline bool Enabled() { return internal::enabled.load(std::memory_order_relaxed); }
std::string_view Proto();

// The calling thread's own block, made on its first use; blocks outlive their threads.
inline Block& Mine() {
  Block* block = internal::mine;
  if (block == nullptr) [[unlikely]]
    block = internal::MakeMine();
  return *block;
}

// Calls `visit` with every block made so far.
void ForEach(const std::function<void(const Block&)>& visit);

// Counts the lines in `text`, a whole number of lines, when counting is on.
void CountLines(std::string_view text);

}  // namespace dns::stats
