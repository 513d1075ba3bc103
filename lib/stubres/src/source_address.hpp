// The source address the kernel picks towards a destination, and binding an upstream socket to
// it before the socket is connected.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <optional>

namespace stubres {

// The local address (port 0) that connecting a UDP socket to `destination` gives it; nothing is
// sent. Nothing when no route leads there.
std::optional<boost::asio::ip::udp::endpoint> KernelSource(
    const boost::asio::ip::udp::endpoint& destination);

// Binds the socket `fd` (open, not yet bound) to the source address that connecting it to
// `upstream` would give it, on a port the kernel picks. connect() on an unbound socket gives it
// that address and so moves it within the kernel's socket tables; under load a datagram for another
// socket of the same namespace, a query to the daemon's own port, was now and then refused in
// that moment as if the port were closed. A socket bound first is not moved.
// Best effort: the address is learned per thread and upstream and kept for a few seconds; when
// it cannot be learned or bound, the socket is left unbound and connect() binds it as before.
void BindToSource(int fd, const boost::asio::ip::udp::endpoint& upstream);

}  // namespace stubres
