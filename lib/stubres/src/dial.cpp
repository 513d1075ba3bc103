#include "stubres/dial.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "netutil/netutil.hpp"
#include "stubres/address.hpp"
#include "stubres/source_address.hpp"
#include "stubres/transport_text.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

DialResult Fail(std::string_view address, std::string_view cause) {
  return DialResult{std::nullopt, netutil::OpError("dial", "udp", address, "", cause)};
}

// The endpoints of a host name, resolved by asio's resolver thread; an error text on failure.
asio::awaitable<std::variant<udp::resolver::results_type, std::string>> Resolve(
    const std::string& host, uint16_t port, Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  udp::resolver resolver(executor);
  asio::steady_timer timer(executor, deadline);
  auto outcome = co_await (resolver.async_resolve(host, std::to_string(port),
                                                  udp::resolver::numeric_service, kNoThrow) ||
                           timer.async_wait(kNoThrow));
  if (outcome.index() == 1) co_return "lookup " + host + ": i/o timeout";
  auto [error, results] = std::get<0>(std::move(outcome));
  if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again ||
      (!error && results.empty())) {
    co_return "lookup " + host + ": no such host";
  }
  if (error) co_return "lookup " + host + ": " + LowerFirst(error.message());
  co_return results;
}

}  // namespace

asio::awaitable<DialResult> DialUDP(std::string address, Clock::time_point deadline) {
  std::string split_error;
  std::optional<netutil::HostPort> host_port = netutil::SplitHostPort(address, &split_error);
  if (!host_port) co_return Fail(address, split_error);
  std::optional<uint16_t> port = netutil::ParsePort(host_port->port);
  if (!port) co_return Fail(address, "invalid port in address " + address);

  std::vector<udp::endpoint> endpoints;
  if (host_port->host.empty()) {
    endpoints.emplace_back(asio::ip::address_v4::loopback(), *port);
  } else if (ParseAddress(host_port->host)) {
    boost::system::error_code error;
    asio::ip::address ip = asio::ip::make_address(host_port->host, error);
    if (error) co_return Fail(address, "unknown zone in address " + address);
    endpoints.emplace_back(ip, *port);
  } else {
    auto resolved = co_await Resolve(host_port->host, *port, deadline);
    if (auto* text = std::get_if<std::string>(&resolved)) co_return Fail("", *text);
    for (const auto& entry : std::get<0>(resolved)) endpoints.push_back(entry.endpoint());
  }
  if (Clock::now() >= deadline) co_return Fail(EndpointText(endpoints.front()), "i/o timeout");

  // Connecting a UDP socket sends nothing; it only picks the route and the local address.
  auto executor = co_await asio::this_coro::executor;
  std::string last_error;
  for (const udp::endpoint& endpoint : endpoints) {
    udp::socket socket(executor);
    boost::system::error_code error;
    socket.open(endpoint.protocol(), error);
    if (!error) BindToSource(socket, endpoint);
    if (!error) socket.connect(endpoint, error);
    if (!error) co_return DialResult{std::move(socket), ""};
    last_error = netutil::OpError("dial", "udp", EndpointText(endpoint),
                                  error == asio::error::no_descriptors ? "socket" : "connect",
                                  netutil::ErrnoText(error.value()));
  }
  co_return DialResult{std::nullopt, last_error};
}

}  // namespace stubres
