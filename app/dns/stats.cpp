#include "dns/stats.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dns::stats {
namespace {

std::string proto;  // set once by Enable, before any reader

struct Blocks {
  std::mutex mu;  // taken when a thread makes its block and when a scrape walks them
  std::vector<std::unique_ptr<Block>> list;
};

Blocks& All() {
  static Blocks* all = new Blocks();  // lives until the process ends, as threads may
  return *all;
}

Block& Make() {
  auto block = std::make_unique<Block>();
  Block& mine = *block;
  std::lock_guard lock(All().mu);
  All().list.push_back(std::move(block));
  return mine;
}

constexpr int64_t kFirstBoundNs = 250'000;

}  // namespace

QType QTypeOf(uint16_t type) {
  switch (type) {
    case 1:
      return kA;
    case 28:
      return kAAAA;
    case 2:
      return kNS;
    default:
      return kOther;
  }
}

void Durations::Observe(std::chrono::nanoseconds elapsed) {
  const int64_t ns = std::max<int64_t>(elapsed.count(), 0);
  // The first bucket whose bound 0.25 ms * 2^i is not below the duration.
  const uint64_t quarters = static_cast<uint64_t>((ns + kFirstBoundNs - 1) / kFirstBoundNs);
  const int i = quarters <= 1 ? 0 : static_cast<int>(std::bit_width(quarters - 1));
  buckets_[std::min(i, kBuckets)].Add();
  sum_ns_.Add(static_cast<uint64_t>(ns));
}

void Enable(std::string_view name) {
  proto = std::string(name);
  internal::enabled.store(true, std::memory_order_relaxed);
}

std::string_view Proto() { return proto; }

namespace internal {
Block* MakeMine() {
  mine = &Make();
  return mine;
}
}  // namespace internal

void ForEach(const std::function<void(const Block&)>& visit) {
  std::lock_guard lock(All().mu);
  for (const auto& block : All().list) visit(*block);
}

void CountLines(std::string_view text) {
  if (!Enabled()) return;
  Mine().console_lines.Add(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace dns::stats
