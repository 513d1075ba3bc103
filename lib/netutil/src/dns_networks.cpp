/*
 * Keeps one table of network texts for both listing and lookup, so a row added to it is at once
 * listed and found.
 */
#include "netutil/dns_networks.hpp"

namespace netutil {
namespace {

constexpr DnsNetwork kNetworks[] = {
    {"udp", false, DnsFamilies::kBoth}, {"udp4", false, DnsFamilies::kV4},
    {"udp6", false, DnsFamilies::kV6},  {"tcp", true, DnsFamilies::kBoth},
    {"tcp4", true, DnsFamilies::kV4},   {"tcp6", true, DnsFamilies::kV6},
};

}  // namespace

// The span views static storage and stays valid.
std::span<const DnsNetwork> DnsNetworks() { return kNetworks; }

std::optional<DnsNetwork> FindDnsNetwork(std::string_view name) {
  for (const DnsNetwork& network : kNetworks) {
    if (network.name == name) return network;
  }
  return std::nullopt;
}

}  // namespace netutil
