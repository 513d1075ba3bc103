// The registry: what a part registers shows on every scrape, in the text format.
#include "monitor/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "monitor/families.hpp"

namespace monitor {
namespace {

// Each Collect raises the counter by one, so the value in the text tells how many times the
// registry has asked.
class Moving final : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override {
    auto family = Family("test_reloads_total", "Reloads.", prometheus::MetricType::Counter);
    AddValue(family, static_cast<double>(++scrapes_), {{"result", "ok"}});
    return {std::move(family)};
  }

 private:
  // Mutable because Collect is const yet has to count its own calls.
  mutable std::atomic<int> scrapes_{0};
};

TEST(RegistryTest, CollectsRegisteredFamiliesAtEveryScrape) {
  Register(std::make_shared<Moving>());
  const std::string head =
      "# HELP test_reloads_total Reloads.\n# TYPE test_reloads_total counter\n";
  // Searched for rather than compared whole, since the registry may hold other families. The
  // second call must show 2, which fails if a scrape is cached or collects twice.
  EXPECT_NE(Exposition().find(head + "test_reloads_total{result=\"ok\"} 1\n"), std::string::npos);
  EXPECT_NE(Exposition().find(head + "test_reloads_total{result=\"ok\"} 2\n"), std::string::npos);
}

}  // namespace
}  // namespace monitor
