// Descriptors the HTTP server leaves to DNS. A flood of HTTP connections could take every
// descriptor and make each upstream lookup fail; the HTTP server never accepts while the next
// descriptor would come from the top band kept for DNS (netutil::DnsDescriptorReserve; it closes a
// connection first).
#pragma once

#include <cstddef>

namespace httpserver {

class DescriptorGuard {
 public:
  // Under the process's soft limit on open descriptors.
  explicit DescriptorGuard(std::size_t workers);
  DescriptorGuard(std::size_t limit, std::size_t reserve);

  // True when the lowest free descriptor, the one an accept would take, lies in the reserved
  // band, or none is free. The kernel hands out the lowest free descriptor, so while HTTP
  // accepts only below the band, the band stays free for DNS. `open_fd` is any open descriptor,
  // duplicated once to learn the lowest free one.
  bool Exhausted(int open_fd) const;

  std::size_t first_reserved() const { return first_reserved_; }

 private:
  std::size_t first_reserved_;
};

}  // namespace httpserver
