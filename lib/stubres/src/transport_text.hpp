// Pieces of the transport error texts of the resolver's sockets.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

namespace stubres {

// The address part of an endpoint text: dotted for IPv4 (also IPv4-mapped), RFC 5952 otherwise.
std::string TransportAddressText(const boost::asio::ip::address& address);

// "address:port", IPv6 in brackets.
std::string EndpointText(const boost::asio::ip::udp::endpoint& endpoint);

// "LOCAL->PEER" of the socket `fd` connected to `peer`, each "address:port" with IPv6 in
// brackets. The peer is the address dialled, which the kernel does not report for port 0.
std::string SocketAddresses(int fd, const boost::asio::ip::udp::endpoint& peer);

// `text` with its first letter in lower case, as platform error texts are shown.
std::string LowerFirst(std::string text);

}  // namespace stubres
