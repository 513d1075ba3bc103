// Marking the local ports of exchange sockets (see stubres/exchange_ports.hpp).
#pragma once

#include <cstdint>

#include "stubres/exchange_ports.hpp"

namespace stubres {

// Marks the local port of the socket `fd`, bound or connected, as an exchange's; gives the port
// marked, 0 when the socket has none yet (nothing is marked then).
uint16_t MarkExchangePort(int fd);
// Ends the mark of `port`; 0 does nothing.
void UnmarkExchangePort(uint16_t port);

}  // namespace stubres
