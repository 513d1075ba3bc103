#include "netutil/descriptor_budget.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace netutil {
namespace {

// The process's listeners, event loops and standard streams.
constexpr std::size_t kShared = 16;
// A worker's event loop, listeners and timers, and its lookups in flight at once.
constexpr std::size_t kPerWorker = 8;
constexpr std::size_t kLookupsPerWorker = 56;
// Each lookup holds the sockets of its A and AAAA queries.
constexpr std::size_t kSocketsPerLookup = 2;

}  // namespace

std::size_t SoftDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t DnsDescriptorReserve(std::size_t workers, std::size_t limit) {
  return std::min(kShared + workers * (kPerWorker + kLookupsPerWorker), limit / 2);
}

std::size_t LookupBound(std::size_t workers, std::size_t limit) {
  const std::size_t shared = limit - DnsDescriptorReserve(workers, limit);
  return std::max<std::size_t>(1, shared / 2 / kSocketsPerLookup);
}

}  // namespace netutil
