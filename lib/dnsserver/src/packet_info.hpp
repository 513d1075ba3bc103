// The destination address of a received datagram, and sending a reply from it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace dnsserver {

struct LocalAddress {
  int family = 0;  // 0 when the kernel reported none; AF_INET also for IPv4-mapped addresses
  in_addr v4{};
  in6_addr v6{};
};

// Room for the control messages of one received or sent datagram.
inline constexpr size_t kControlSize =
    CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(in6_pktinfo));

// The destination that IP_PKTINFO or IPV6_PKTINFO reported for a received datagram.
LocalAddress ReadDestination(const msghdr& received);

// Fills `control` (kControlSize bytes, cmsghdr-aligned) with the control message that makes
// `source` a reply's source address, no interface named; returns its length (0 for none).
size_t WriteSource(const LocalAddress& source, unsigned char* control);

}  // namespace dnsserver
