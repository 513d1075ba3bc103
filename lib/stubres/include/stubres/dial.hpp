// The connection of one exchange: the dialer a resolver calls, and the UDP dialer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace stubres {

using Clock = std::chrono::steady_clock;

struct DialResult {
  std::optional<boost::asio::ip::udp::socket> socket;  // connected, on the caller's executor
  std::string error;  // transport text when it failed, such as "dial udp 127.0.0.1:0: connect: ..."
};

// Asked for the connection of one exchange: the try's deadline, the transport ("udp" or "tcp")
// and the server entry that labels the try.
using Dialer = std::function<boost::asio::awaitable<DialResult>(
    Clock::time_point deadline, std::string_view network, std::string_view server)>;

// Opens a UDP socket connected to `address` ("host:port", IPv6 in brackets) by `deadline`. An
// empty host is the local system; a host name is resolved on every call, off the caller's thread.
// Errors read "dial udp ADDRESS: " and the cause, such as
// "dial udp ::1:53: too many colons in address ::1:53",
// "dial udp :70000: invalid port in address :70000",
// "dial udp: lookup HOST: no such host" (no address before the name is resolved),
// "dial udp 127.0.0.1:53: connect: network is unreachable" or "dial udp ADDRESS: i/o timeout".
boost::asio::awaitable<DialResult> DialUDP(std::string address, Clock::time_point deadline);

}  // namespace stubres
