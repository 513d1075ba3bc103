// The network texts a DNS listener takes ("udp", "tcp4", ...): which transport each names and
// which address families it listens on. The server opens listeners by them; the daemon's rules
// and the checker list them to users.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace netutil {

enum class DnsFamilies { kBoth, kV4, kV6 };

struct DnsNetwork {
  std::string_view name;
  bool stream;  // TCP; else UDP
  DnsFamilies families;
};

// Every network text, in the order they are listed to users.
std::span<const DnsNetwork> DnsNetworks();

// The network `name` names exactly (letter case counts), or nothing.
std::optional<DnsNetwork> FindDnsNetwork(std::string_view name);

}  // namespace netutil
