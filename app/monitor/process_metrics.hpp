// The standard process_* series, read from /proc and the kernel's limits at scrape time.
#pragma once

#include <cstdint>
#include <optional>

#include "prometheus/collectable.h"

namespace monitor {

struct ProcessFacts {
  double cpu_seconds = 0;  // user and system time of every thread
  uint64_t resident_bytes = 0;
  uint64_t virtual_bytes = 0;
  uint64_t open_fds = 0;
  std::optional<uint64_t> max_fds;  // nothing when unlimited
  double start_time_seconds = 0;    // since the Unix epoch
};

// What the process is using now.
ProcessFacts ReadProcessFacts();

class ProcessMetrics final : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace monitor
