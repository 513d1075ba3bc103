// The connection of one exchange: the dialer a resolver calls, and the UDP dialer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "stubres/socket_fd.hpp"

namespace stubres {

using Clock = std::chrono::steady_clock;

struct DialResult {
  SocketFd socket;  // a datagram socket, non-blocking and close-on-exec; none on failure
  boost::asio::ip::udp::endpoint peer;  // what the socket is connected to, for error texts
  std::string error;  // transport text when it failed, such as "dial udp 127.0.0.1:0: connect: ..."
  // False: the socket is bound only, and the exchange connects it to `peer` with its other calls;
  // a failure then reads "dial udp PEER: connect: CAUSE".
  bool connected = true;
};

// Gets the outcome of a dial that could not finish at once, or what it threw.
using DialHandler = std::function<void(std::exception_ptr, DialResult)>;

// Asked for the connection of one exchange: the executor of the exchange, the try's deadline, the
// transport a system resolver would use ("udp", or "tcp" for the exchange that accepts a
// truncated reply; the exchange itself is always one datagram on the socket given) and the
// server entry that labels the try. A dial that can finish at
// once gives its result and drops `later`; one that has to wait (for a host name to be resolved)
// gives nothing and calls `later` once, from the executor. A dial that finishes at once needs no
// coroutine frame: a waiting lookup does not inherit memory sized for one (Asio's frame recycling
// would hand a finished dial's block to a smaller frame that then holds it for the whole wait).
using Dialer = std::function<std::optional<DialResult>(
    const boost::asio::any_io_executor& executor, Clock::time_point deadline,
    std::string_view transport_asked, std::string_view server, DialHandler later)>;

// Opens a UDP socket for `address` ("host:port", IPv6 in brackets) by `deadline`, as a Dialer
// does. An empty host is the local system; a numeric host, or a malformed address, gives the
// result at once, a socket bound to its source address that the exchange connects; a host name
// is resolved on every call, off the caller's thread, and a socket connected to the first of its
// addresses that takes one goes to `later`.
// Errors read "dial udp ADDRESS: " and the cause, such as
// "dial udp ::1:53: too many colons in address ::1:53",
// "dial udp :70000: invalid port in address :70000",
// "dial udp: lookup HOST: no such host" (no address before the name is resolved),
// "dial udp 127.0.0.1:53: connect: network is unreachable" or "dial udp ADDRESS: i/o timeout".
std::optional<DialResult> DialUDP(const boost::asio::any_io_executor& executor,
                                  std::string_view address, Clock::time_point deadline,
                                  DialHandler later);

// DialUDP for one address that is read once, when the dialer is made, rather than on every
// dial: each call gives what DialUDP gives for that address.
class UdpDialer {
 public:
  explicit UdpDialer(std::string_view address);

  std::optional<DialResult> operator()(const boost::asio::any_io_executor& executor,
                                       Clock::time_point deadline, DialHandler later) const;

 private:
  std::string address_;
  std::string error_;  // the whole text of every dial when the address is malformed
  std::string host_;   // as written, without brackets
  uint16_t port_ = 0;
  bool resolve_ = false;         // a host name, resolved on every call
  bool read_each_call_ = false;  // an IPv6 literal with a zone, whose interface may change
  boost::asio::ip::udp::endpoint endpoint_;  // the numeric host's, or the local system's
};

}  // namespace stubres
