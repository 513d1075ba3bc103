// The reload's series on the monitor's /metrics: how many reloads were applied and refused, and
// when the configuration in effect was read.
#pragma once

#include <atomic>
#include <cstdint>

#include "prometheus/collectable.h"

namespace reload {

class ReloadMetrics final : public prometheus::Collectable {
 public:
  // `read_at`: when the configuration in effect was read, in seconds since the epoch.
  explicit ReloadMetrics(double read_at) : read_at_(read_at) {}

  void Applied(double read_at);
  void Refused();

  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  std::atomic<uint64_t> applied_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<double> read_at_;
};

}  // namespace reload
