#include "dns/self_upstream.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/ip/address.hpp>
#include <cstring>
#include <optional>

#include "dns/settings.hpp"
#include "netutil/netutil.hpp"

namespace dns {
namespace {

namespace ip = boost::asio::ip;

// The IPv4 form of an IPv4-mapped IPv6 address; the address itself otherwise.
ip::address Unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool IsInterfaceAddress(const ip::address& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    const sockaddr* sa = entry->ifa_addr;
    if (sa == nullptr) continue;
    if (sa->sa_family == AF_INET && address.is_v4()) {
      ip::address_v4::bytes_type bytes;
      const auto& in = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
      std::memcpy(bytes.data(), &in, bytes.size());
      found = ip::address_v4(bytes) == address.to_v4();
    } else if (sa->sa_family == AF_INET6 && address.is_v6()) {
      ip::address_v6::bytes_type bytes;
      const auto& in6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
      std::memcpy(bytes.data(), &in6, bytes.size());
      // A link-local address names its interface by zone; the same bytes are the same address
      // here, whatever the zone.
      found = ip::address_v6(bytes) == ip::address_v6(address.to_v6().to_bytes());
    }
  }
  ::freeifaddrs(list);
  return found;
}

// Whether a listener of `network` takes datagrams sent to an address of this family.
bool ListensFor(std::string_view network, const ip::address& address) {
  if (network == "udp") return true;
  if (network == "udp4") return address.is_v4();
  if (network == "udp6") return address.is_v6();
  return false;  // TCP, or no DNS service: the upstream's datagrams reach no listener of ours
}

}  // namespace

bool IsThisHost(const ip::address& given) {
  const ip::address address = Unmapped(given);
  return address.is_loopback() || address.is_unspecified() || IsInterfaceAddress(address);
}

bool IsSelfUpstream(std::string_view upstream, std::string_view network, int64_t listen_port) {
  std::optional<netutil::HostPort> host_port = netutil::SplitHostPort(upstream);
  if (!host_port) return false;
  std::optional<uint16_t> port = netutil::ParsePort(host_port->port);
  if (!port || *port == 0 || *port != listen_port) return false;
  // The dialer's "local system" is 127.0.0.1.
  ip::address address = ip::address_v4::loopback();
  if (!host_port->host.empty()) {
    boost::system::error_code error;
    address = ip::make_address(host_port->host, error);
    if (error) return false;
  }
  address = Unmapped(address);
  return ListensFor(network, address) && IsThisHost(address);
}

bool IsSelfUpstream(const confstore::Store& store) {
  return IsSelfUpstream(UpstreamAddress(store), NetworkName(store), store.GetInt("port"));
}

std::string UpstreamShown(const confstore::Store& store) {
  std::string upstream = UpstreamAddress(store);
  if (upstream.starts_with(':')) upstream += " (the local host)";
  return upstream;
}

}  // namespace dns
