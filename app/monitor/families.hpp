// Small builders of prometheus::MetricFamily values, for collectables that read their numbers
// at scrape time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "prometheus/metric_family.h"

namespace monitor {

using Labels = std::vector<std::pair<std::string, std::string>>;

prometheus::MetricFamily Family(std::string name, std::string help, prometheus::MetricType type);

// Appends one sample of a counter or gauge family.
void AddValue(prometheus::MetricFamily& family, double value, const Labels& labels = {});

// One family holding a single sample.
prometheus::MetricFamily Gauge(std::string name, std::string help, double value,
                               const Labels& labels = {});
prometheus::MetricFamily Counter(std::string name, std::string help, double value);

}  // namespace monitor
