// The answer statistics of every thread summed: what /metrics and /stats.json show.
#pragma once

#include <array>
#include <cstdint>

#include "dns/stats.hpp"

namespace monitor {

struct Totals {
  std::array<uint64_t, dns::stats::kQTypes> requests{};
  std::array<std::array<uint64_t, dns::stats::kSources>, dns::stats::kRcodes> responses{};
  struct Histogram {
    std::array<uint64_t, dns::stats::kBuckets + 1> buckets{};  // each apart, not cumulative
    uint64_t sum_ns = 0;
    void Add(const dns::stats::Durations& d);
  };
  std::array<Histogram, dns::stats::kSources> durations{};
  uint64_t started = 0, finished = 0;
  Histogram lookups;
  std::array<uint64_t, dns::stats::kFailures> failures{};
  uint64_t console_lines = 0;

  uint64_t InFlight() const { return started > finished ? started - finished : 0; }
};

// Every block read now.
Totals Sum();

}  // namespace monitor
