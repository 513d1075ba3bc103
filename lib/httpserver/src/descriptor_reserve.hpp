// Descriptors the HTTP server leaves to DNS. A flood of HTTP connections could take every
// descriptor and make each upstream lookup fail; the HTTP server never accepts while the next
// descriptor would come from the top band kept for DNS (it closes a connection first).
#pragma once

#include <cstddef>

namespace httpserver {

// The band kept for DNS under a limit of `limit` descriptors with `workers` DNS workers: each
// worker's own sockets and event descriptors, and room for its lookups in flight, one socket
// each. Never more than half the limit, so HTTP can still serve under a low limit.
std::size_t DescriptorReserve(std::size_t workers, std::size_t limit);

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
