// Whether the upstream resolver is this daemon itself: its address one of this host's and its
// port the DNS port over UDP. Every lookup would then reach the daemon again, and each of
// those lookups more, without end.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

#include "confstore/store.hpp"

namespace dns {

// Loopback, unspecified (which reaches this host) or one of this host's interface addresses;
// an IPv4-mapped address as its IPv4 form.
bool IsThisHost(const boost::asio::ip::address& address);

// True for an upstream "host:port" with no host (the local system), or a literal address that
// is loopback, unspecified or one of this host's interface addresses, whose port is
// `listen_port` (not 0), when `network` listens on UDP for that address's family. A host name
// is not resolved for this: a loop through one is caught query by query.
bool IsSelfUpstream(std::string_view upstream, std::string_view network, int64_t listen_port);

// The same for the daemon's settings in `store`.
bool IsSelfUpstream(const confstore::Store& store);

// The upstream address as lines show it: ":53 (the local host)" when it has no host.
std::string UpstreamShown(const confstore::Store& store);

}  // namespace dns
