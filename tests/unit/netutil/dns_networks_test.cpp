// The DNS network texts: the list users are shown, in its order, and exact matching.
#include "netutil/dns_networks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netutil {
namespace {

// Each entry is flattened to one string, so a single comparison covers the order, the number of
// entries and their fields.
TEST(DnsNetworksTest, ListedInOrderWithTheirTransportAndFamilies) {
  std::vector<std::string> listed;
  for (const DnsNetwork& network : DnsNetworks()) {
    listed.push_back(std::string(network.name) + (network.stream ? "/stream" : "/datagram") +
                     (network.families == DnsFamilies::kBoth ? "/both"
                      : network.families == DnsFamilies::kV4 ? "/v4"
                                                             : "/v6"));
  }
  EXPECT_EQ(listed,
            (std::vector<std::string>{"udp/datagram/both", "udp4/datagram/v4", "udp6/datagram/v6",
                                      "tcp/stream/both", "tcp4/stream/v4", "tcp6/stream/v6"}));
}

// Case, a trailing space and extra characters all prevent a match: udp46 is not found although it
// begins with udp4.
TEST(DnsNetworksTest, FoundOnlyByTheExactText) {
  // Asserted first because the next line dereferences the result.
  ASSERT_TRUE(FindDnsNetwork("tcp6"));
  EXPECT_EQ(FindDnsNetwork("tcp6")->name, "tcp6");
  for (std::string_view text : {"UDP", "udp ", "", "tcp-tls", "unix", "udp46"}) {
    EXPECT_FALSE(FindDnsNetwork(text)) << text;
  }
}

}  // namespace
}  // namespace netutil
