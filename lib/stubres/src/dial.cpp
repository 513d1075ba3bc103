/*
 * Turns a "host:port" text into a UDP socket, or an error text, under a deadline. The dialer
 * splits and reads the text once, when it is made, and each call then works from what was kept. A
 * literal address gets its socket at once, not yet connected; a host name is resolved in a
 * coroutine first, and the connected socket goes to the handler.
 */
#include "stubres/dial.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <span>
#include <variant>
#include <vector>

#include "netutil/netutil.hpp"
#include "source_address.hpp"
#include "stubres/address.hpp"
#include "transport_text.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as the first element of a tuple instead of being thrown, so the coroutines
// below can turn them into texts.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

DialResult Fail(std::string_view address, std::string_view cause) {
  return DialResult{SocketFd(), {}, netutil::OpError("dial", "udp", address, "", cause)};
}

// A socket connected to the first of `endpoints` that takes one. Connecting a UDP socket sends
// nothing; it only picks the route and the local address.
DialResult Connect(std::span<const udp::endpoint> endpoints, Clock::time_point deadline) {
  // The list must not be empty, as front() is read here; Resolve reports an empty result as an
  // error before it can get this far.
  if (Clock::now() >= deadline) return Fail(EndpointText(endpoints.front()), "i/o timeout");
  std::string last_error;
  for (const udp::endpoint& endpoint : endpoints) {
    SocketFd socket(
        ::socket(endpoint.protocol().family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket) {
      BindToSource(socket.get(), endpoint);
      // A socket that fails to connect is closed at the end of its turn, before the next endpoint
      // is tried.
      if (::connect(socket.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
        return DialResult{std::move(socket), endpoint, ""};
      }
    }
    // Only a lack of descriptors is named as the socket's own failure.
    const char* op = !socket && errno == EMFILE ? "socket" : "connect";
    // Each failure replaces the one before, so the caller sees the error of the last endpoint
    // tried.
    last_error =
        netutil::OpError("dial", "udp", EndpointText(endpoint), op, netutil::ErrnoText(errno));
  }
  return DialResult{SocketFd(), {}, last_error};
}

// A socket bound to the source address for `endpoint`, for the exchange to connect.
DialResult Open(const udp::endpoint& endpoint, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return Fail(EndpointText(endpoint), "i/o timeout");
  SocketFd socket(
      ::socket(endpoint.protocol().family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) {
    const char* op = errno == EMFILE ? "socket" : "connect";
    return Fail(EndpointText(endpoint), std::string(op) + ": " + netutil::ErrnoText(errno));
  }
  BindToSource(socket.get(), endpoint);
  // The false sets this result apart from Connect's: the socket is open but not connected to the
  // endpoint returned with it.
  return DialResult{std::move(socket), endpoint, "", false};
}

// The endpoints of a host name, resolved by asio's resolver thread; an error text on failure.
asio::awaitable<std::variant<udp::resolver::results_type, std::string>> Resolve(
    const std::string& host, uint16_t port, Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  udp::resolver resolver(executor);
  asio::steady_timer timer(executor, deadline);
  // The first of the two to finish cancels the other, and the outcome's index tells which it was:
  // 0 for the resolver, 1 for the timer.
  auto outcome = co_await (resolver.async_resolve(host, std::to_string(port),
                                                  udp::resolver::numeric_service, kNoThrow) ||
                           timer.async_wait(kNoThrow));
  if (outcome.index() == 1) co_return "lookup " + host + ": i/o timeout";
  auto [error, results] = std::get<0>(std::move(outcome));
  // A temporary failure of the name service gives the same text as a name that does not exist.
  if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again ||
      (!error && results.empty())) {
    co_return "lookup " + host + ": no such host";
  }
  if (error) co_return "lookup " + host + ": " + LowerFirst(error.message());
  co_return results;
}

// The dial of a host name: resolved first, then connected.
asio::awaitable<DialResult> DialResolved(std::string host, uint16_t port,
                                         Clock::time_point deadline) {
  // Resolve holds the host by reference across its wait, which works because the name was taken by
  // value and lives in this coroutine's frame.
  auto resolved = co_await Resolve(host, port, deadline);
  if (auto* text = std::get_if<std::string>(&resolved)) co_return Fail("", *text);
  std::vector<udp::endpoint> endpoints;
  for (const auto& entry : std::get<0>(resolved)) endpoints.push_back(entry.endpoint());
  // Connect checks the same deadline again, since resolving may have used it up.
  co_return Connect(endpoints, deadline);
}

}  // namespace

// Leaves one of four states, which the call operator tests in this order: a fixed error, a name to
// resolve, a literal to read at each call, or a finished endpoint. A bad address is not reported
// here but by each call.
UdpDialer::UdpDialer(std::string_view address) : address_(address) {
  std::string split_error;
  std::optional<netutil::HostPort> host_port = netutil::SplitHostPort(address, &split_error);
  if (!host_port) {
    error_ = Fail(address, split_error).error;
    return;
  }
  std::optional<uint16_t> port = netutil::ParsePort(host_port->port);
  if (!port) {
    error_ = Fail(address, "invalid port in address " + address_).error;
    return;
  }
  port_ = *port;
  host_ = std::move(host_port->host);
  endpoint_ = udp::endpoint(asio::ip::address_v4::loopback(), port_);
  if (host_.empty()) return;
  // Whatever is not an address literal is taken for a host name, even a text like "1.2.3".
  if (!ParseAddress(host_)) {
    resolve_ = true;
    return;
  }
  boost::system::error_code error;
  asio::ip::address parsed = asio::ip::make_address(host_, error);
  // A zone names an interface, which may come or go while the dialer lives.
  read_each_call_ = error || host_.find('%') != std::string::npos;
  if (!read_each_call_) endpoint_.address(parsed);
}

// A returned result is final and the handler is then not called. Nothing returned means that the
// handler gets the outcome later, on completion of the coroutine.
std::optional<DialResult> UdpDialer::operator()(const asio::any_io_executor& executor,
                                                Clock::time_point deadline,
                                                DialHandler later) const {
  if (!error_.empty()) return DialResult{SocketFd(), {}, error_};
  if (resolve_) {
    asio::co_spawn(executor, DialResolved(host_, port_, deadline), std::move(later));
    return std::nullopt;
  }
  if (read_each_call_) {
    boost::system::error_code error;
    udp::endpoint endpoint(asio::ip::make_address(host_, error), port_);
    if (error) return Fail(address_, "unknown zone in address " + address_);
    return Open(endpoint, deadline);
  }
  return Open(endpoint_, deadline);
}

// The dialer may be a temporary: a resolution still running after the return has its own copies of
// the host, port and deadline.
std::optional<DialResult> DialUDP(const asio::any_io_executor& executor, std::string_view address,
                                  Clock::time_point deadline, DialHandler later) {
  return UdpDialer(address)(executor, deadline, std::move(later));
}

}  // namespace stubres
