#include "dns/self_upstream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The upstream is this daemon when its address is this host's, its port the DNS port, and the
// listener takes UDP datagrams of that address's family.
TEST(IsSelfUpstream, AddressPortAndNetworkTogether) {
  struct Case {
    std::string upstream;
    std::string network;
    int64_t port;
    bool self;
  };
  for (const Case& c : {
           Case{":53", "udp", 53, true},  // no host: the local system
           Case{"127.0.0.1:53", "udp", 53, true},
           Case{"127.9.8.7:53", "udp", 53, true},  // all of 127/8 is this host
           Case{"[::1]:53", "udp", 53, true}, Case{"[::ffff:127.0.0.1]:53", "udp4", 53, true},
           Case{"0.0.0.0:53", "udp", 53, true}, Case{"[::]:53", "udp6", 53, true},
           Case{"127.0.0.1:5353", "udp", 53, false},  // another port
           Case{"127.0.0.1:53", "udp", 5353, false},
           Case{":0", "udp", 0, false},              // both absent: port 0 is no DNS port
           Case{"127.0.0.1:53", "tcp", 53, false},   // no UDP listener
           Case{"127.0.0.1:53", "udp6", 53, false},  // a v6-only listener
           Case{"[::1]:53", "udp4", 53, false}, Case{"[::1]:53", "udp6", 53, true},
           Case{"127.0.0.1:53", "", 53, false},      // no DNS service
           Case{"192.0.2.53:53", "udp", 53, false},  // not this host's (TEST-NET-1)
           Case{"localhost:53", "udp", 53, false},   // a host name is not resolved for this
           Case{"::1:53", "udp", 53, false},         // malformed
       }) {
    EXPECT_EQ(dns::IsSelfUpstream(c.upstream, c.network, c.port), c.self)
        << c.upstream << " " << c.network << " " << c.port;
  }
}

}  // namespace
