/*
 * Holds one process-wide list of collectables and, on request, gathers their families in
 * registration order and renders them as text.
 */
#include "monitor/registry.hpp"

#include <mutex>
#include <sstream>
#include <vector>

#include "prometheus/metric_family.h"
#include "prometheus/text_serializer.h"

namespace monitor {
namespace {

struct Collectables {
  std::mutex mu;
  std::vector<std::shared_ptr<const prometheus::Collectable>> list;
};

// Built on first use, so a Register call from another file's static initializer finds it ready.
Collectables& All() {
  static Collectables all;
  return all;
}

}  // namespace

void Register(std::shared_ptr<const prometheus::Collectable> collectable) {
  std::lock_guard lock(All().mu);
  All().list.push_back(std::move(collectable));
}

std::string Exposition() {
  std::vector<std::shared_ptr<const prometheus::Collectable>> list;
  {
    // Only the pointers are copied under the lock. Collect runs after its release, so a slow one
    // does not hold up Register.
    std::lock_guard lock(All().mu);
    list = All().list;
  }
  std::vector<prometheus::MetricFamily> families;
  for (const auto& collectable : list) {
    auto more = collectable->Collect();
    families.insert(families.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
  }
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return std::move(out).str();
}

}  // namespace monitor
