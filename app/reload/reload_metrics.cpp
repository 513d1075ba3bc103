/*
 * Counts reloads by result in atomics, so that a scrape on one thread can collect them without a
 * lock while another thread updates them.
 */
#include "reload/reload_metrics.hpp"

#include "monitor/families.hpp"

namespace reload {

void ReloadMetrics::Applied(double read_at) {
  // The time is stored first and Collect reads it last, so a scrape that shows the new count
  // cannot show the older time.
  read_at_.store(read_at);
  applied_.fetch_add(1);
}

void ReloadMetrics::Refused() { refused_.fetch_add(1); }

std::vector<prometheus::MetricFamily> ReloadMetrics::Collect() const {
  auto reloads = monitor::Family("yamldns_config_reloads_total",
                                 "Reloads of the configuration file, by result.",
                                 prometheus::MetricType::Counter);
  // Both results are exported even at zero, so each series exists from the first scrape.
  monitor::AddValue(reloads, static_cast<double>(applied_.load()), {{"result", "applied"}});
  monitor::AddValue(reloads, static_cast<double>(refused_.load()), {{"result", "refused"}});
  std::vector<prometheus::MetricFamily> families;
  families.push_back(std::move(reloads));
  families.push_back(monitor::Gauge(
      "yamldns_config_last_reload_timestamp_seconds",
      "When the configuration in effect was read, at start or by the last applied reload, in "
      "seconds since the epoch.",
      read_at_.load()));
  return families;
}

}  // namespace reload
