#include "dns/stats.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace dns::stats {
namespace {

std::atomic<bool> enabled{false};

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

}  // namespace

void Enable() { enabled.store(true, std::memory_order_relaxed); }

bool Enabled() { return enabled.load(std::memory_order_relaxed); }

Block& Mine() {
  thread_local Block& mine = Make();
  return mine;
}

void ForEach(const std::function<void(const Block&)>& visit) {
  std::lock_guard lock(All().mu);
  for (const auto& block : All().list) visit(*block);
}

void CountLines(std::string_view text) {
  if (!Enabled()) return;
  Mine().console_lines.Add(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace dns::stats
