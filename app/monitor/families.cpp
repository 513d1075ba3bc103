/*
 * Builds metric families by value: an empty family is made first, samples are appended to it, and
 * the one-sample builders do both steps in one call.
 */
#include "monitor/families.hpp"

namespace monitor {

prometheus::MetricFamily Family(std::string name, std::string help, prometheus::MetricType type) {
  prometheus::MetricFamily family;
  family.name = std::move(name);
  family.help = std::move(help);
  family.type = type;
  return family;
}

void AddValue(prometheus::MetricFamily& family, double value, const Labels& labels) {
  prometheus::ClientMetric metric;
  for (const auto& [name, text] : labels) metric.label.push_back({name, text});
  // The family's type picks the field that gets the value. Anything but a counter is stored as a
  // gauge, so a histogram family must have its samples filled in by other means.
  if (family.type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  family.metric.push_back(std::move(metric));
}

prometheus::MetricFamily Gauge(std::string name, std::string help, double value,
                               const Labels& labels) {
  auto family = Family(std::move(name), std::move(help), prometheus::MetricType::Gauge);
  AddValue(family, value, labels);
  return family;
}

prometheus::MetricFamily Counter(std::string name, std::string help, double value) {
  auto family = Family(std::move(name), std::move(help), prometheus::MetricType::Counter);
  AddValue(family, value);
  return family;
}

}  // namespace monitor
