#include "descriptor_reserve.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace httpserver {
namespace {

// The process's listeners, event loops and standard streams.
constexpr std::size_t kShared = 16;
// A worker's event loop, listeners and timers, and its lookups in flight at once.
constexpr std::size_t kPerWorker = 8;
constexpr std::size_t kLookupsPerWorker = 56;

std::size_t SoftLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t DescriptorReserve(std::size_t workers, std::size_t limit) {
  return std::min(kShared + workers * (kPerWorker + kLookupsPerWorker), limit / 2);
}

DescriptorGuard::DescriptorGuard(std::size_t workers)
    : DescriptorGuard(SoftLimit(), DescriptorReserve(workers, SoftLimit())) {}

DescriptorGuard::DescriptorGuard(std::size_t limit, std::size_t reserve)
    : first_reserved_(limit - std::min(reserve, limit)) {}

bool DescriptorGuard::Exhausted(int open_fd) const {
  const int lowest = fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
  if (lowest < 0) return true;  // none free, or none may be made
  close(lowest);
  return static_cast<std::size_t>(lowest) >= first_reserved_;
}

}  // namespace httpserver
