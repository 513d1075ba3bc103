/*
 * Builds the address texts for socket errors. SocketAddresses reads the local end from the kernel
 * and joins it to the peer; both go through EndpointText and TransportAddressText, which turns
 * IPv6 into an Address so that AddressText does the formatting.
 */
#include "transport_text.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <cctype>

#include "netutil/netutil.hpp"
#include "stubres/address.hpp"

namespace stubres {
std::string TransportAddressText(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  boost::asio::ip::address_v6 v6 = address.to_v6();
  auto bytes = v6.to_bytes();
  Address converted = Address::FromV6(bytes.data());
  if (unsigned long scope = v6.scope_id(); scope != 0) {
    char name[IF_NAMESIZE];
    // An index that no longer names an interface is shown as its number, for example 7.
    converted.zone =
        if_indextoname(static_cast<unsigned>(scope), name) ? name : std::to_string(scope);
  }
  return AddressText(converted);
}

std::string EndpointText(const boost::asio::ip::udp::endpoint& endpoint) {
  return netutil::JoinHostPort(TransportAddressText(endpoint.address()),
                               std::to_string(endpoint.port()));
}

std::string SocketAddresses(int fd, const boost::asio::ip::udp::endpoint& peer) {
  boost::asio::ip::udp::endpoint local;
  socklen_t length = static_cast<socklen_t>(local.capacity());
  // Without a local address the text still names the peer, starting with the arrow.
  if (::getsockname(fd, local.data(), &length) != 0) return "->" + EndpointText(peer);
  local.resize(length);
  return EndpointText(local) + "->" + EndpointText(peer);
}

std::string LowerFirst(std::string text) {
  // The cast matters because tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace stubres
