/*
 * Works out where the reserved band begins and probes the kernel for the descriptor number it
 * would hand out next.
 */
#include "descriptor_reserve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "netutil/descriptor_budget.hpp"

namespace httpserver {

DescriptorGuard::DescriptorGuard(std::size_t workers)
    : DescriptorGuard(netutil::SoftDescriptorLimit(),
                      netutil::DnsDescriptorReserve(workers, netutil::SoftDescriptorLimit())) {}

// Capping the reserve at the limit stops the subtraction from wrapping: 1024 less 256 gives 768,
// and 100 less 256 gives 0.
DescriptorGuard::DescriptorGuard(std::size_t limit, std::size_t reserve)
    : first_reserved_(limit - std::min(reserve, limit)) {}

bool DescriptorGuard::Exhausted(int open_fd) const {
  const int lowest = fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
  if (lowest < 0) return true;  // none free, or none may be made
  close(lowest);
  return static_cast<std::size_t>(lowest) >= first_reserved_;
}

}  // namespace httpserver
