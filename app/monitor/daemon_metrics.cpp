/*
 * Reports the build version, whether the configuration was loaded and the size of two tables, read
 * from the DNS object at each scrape. The collector holds only a reference to that object, which
 * therefore has to outlive it.
 */
#include "monitor/daemon_metrics.hpp"

#include "monitor/families.hpp"

namespace monitor {

std::vector<prometheus::MetricFamily> DaemonMetrics::Collect() const {
  std::vector<prometheus::MetricFamily> families;
  families.push_back(Gauge("yamldns_build_info", "The version of the running daemon; always 1.", 1,
                           {{"version", YAMLDNS_VERSION}}));
  families.push_back(Gauge("yamldns_config_loaded",
                           "1 when the configuration file was found and applied, else 0.",
                           dns_.Config.loaded ? 1 : 0));
  // Both tables share one family and differ only in the table label, so a query can add them up or
  // pick one.
  auto tables = Family("yamldns_table_names", "Entries in each table of the configuration.",
                       prometheus::MetricType::Gauge);
  AddValue(tables, static_cast<double>(dns_.type_a_size.load()), {{"table", "type_a"}});
  AddValue(tables, static_cast<double>(dns_.type_ns_size.load()), {{"table", "type_ns"}});
  families.push_back(std::move(tables));
  return families;
}

}  // namespace monitor
