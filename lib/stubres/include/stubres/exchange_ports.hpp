// The local UDP addresses and ports this process's upstream exchanges hold while they are in
// flight. A query that reaches this host's own DNS listener from one of them is one of our own
// exchanges come back: a forwarding loop, through another address of this host or a port
// forward.
#pragma once

#include <sys/socket.h>

#include <cstdint>

namespace stubres {

// True while an exchange socket of this process bound to `sender`'s address and port waits for
// its reply. Read without a lock: a port's bit, then (when it is set) a handful of addresses.
// Two exchange sockets on different local addresses may share a port number; the first of them
// to end clears it, so a loop through the other is then missed (never the reverse).
bool HeldByExchange(const sockaddr* sender);

}  // namespace stubres
