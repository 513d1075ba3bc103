// How the DNS and HTTP servers share the process's descriptors. From the top of the limit down:
// a band kept for DNS (each worker's own sockets and event descriptors, and room for lookups and
// TCP connections), which HTTP never takes; below it what HTTP, TCP connections and the
// lookups share, of which the lookups in flight may hold at most half (two sockets each), so
// that the other half stays free for the listeners, TCP connections and HTTP whatever the
// upstream does.
#pragma once

#include <cstddef>

namespace netutil {

// The process's soft limit on open descriptors (2^20 when unlimited or unreadable).
std::size_t SoftDescriptorLimit();

// The band kept for DNS under a limit of `limit` descriptors with `workers` DNS workers: each
// worker's own sockets and event descriptors, and room for its lookups in flight, one socket
// each. Never more than half the limit, so HTTP can still serve under a low limit.
std::size_t DnsDescriptorReserve(std::size_t workers, std::size_t limit);

// The upstream lookups that may be in flight at once: a quarter of the descriptors below the
// DNS band, at least one.
std::size_t LookupBound(std::size_t workers, std::size_t limit);

}  // namespace netutil
