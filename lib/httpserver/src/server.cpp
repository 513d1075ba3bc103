#include "httpserver/server.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <thread>
#include <variant>
#include <vector>

#include "connection.hpp"
#include "connection_limits.hpp"
#include "connection_table.hpp"
#include "descriptor_reserve.hpp"
#include "netutil/netutil.hpp"
#include "netutil/serving.hpp"
#include "stdlog/stdlog.hpp"

namespace httpserver {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// How often accepting, paused for want of descriptors, looks again.
constexpr auto kReserveRecheck = std::chrono::milliseconds(50);
// After closing a connection to make room, how many turns of the loop, then how many
// milliseconds, accepting waits for its descriptor to come free before it closes another.
constexpr int kRoomYields = 64;
constexpr int kRoomWaitMs = 20;

// 640 ms gives "640ms" and 2000 ms gives "2s"; from one second up, the remainder is dropped.
std::string DelayText(std::chrono::milliseconds delay) {
  if (delay >= std::chrono::seconds(1)) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

struct ListenEndpoint {
  tcp::endpoint endpoint;
  bool dual_stack = false;  // an IPv6 wildcard that also takes IPv4
};

// The endpoints to try in turn for `addr`: one dual-stack socket where IPv6 works, else IPv4
// alone, for an empty host; else the host's address. The error text when `addr` is not one.
std::variant<std::vector<ListenEndpoint>, std::string> ListenEndpoints(std::string_view addr) {
  std::string split_error;
  auto host_port = netutil::SplitHostPort(addr, &split_error);
  if (!host_port) return netutil::OpError("listen", "tcp", "", "", split_error);
  auto port = netutil::ParsePort(host_port->port);
  if (!port) {
    return netutil::OpError("listen", "tcp", "", "",
                            "address " + std::string(addr) + ": invalid port");
  }
  if (host_port->host.empty()) {
    // The order matters: the IPv4 entry is a fallback, tried only when the dual-stack one fails
    // for lack of IPv6.
    return std::vector<ListenEndpoint>{{{tcp::v6(), *port}, true}, {{tcp::v4(), *port}, false}};
  }
  error_code ec;
  // Takes IP literals only, so a name such as "localhost" ends in the error below.
  auto address = asio::ip::make_address(host_port->host, ec);
  if (ec) {
    return netutil::OpError("listen", "tcp", addr, "",
                            "lookup " + host_port->host + ": no such host");
  }
  return std::vector<ListenEndpoint>{{{address, *port}, false}};
}

// Opens, binds and starts `acceptor` listening on `candidate`; on failure `step` names the call
// that failed.
error_code OpenAcceptor(tcp::acceptor& acceptor, const ListenEndpoint& candidate,
                        const char*& step) {
  error_code ec;
  step = "socket";
  acceptor.open(candidate.endpoint.protocol(), ec);
  if (!ec && candidate.dual_stack) {
    step = "setsockopt";
    // Must come before bind. Set explicitly because the system's default for this option can
    // differ.
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) {
    step = "setsockopt";
    // Also needed before bind: it lets a restarted server take its port while old connections
    // still linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  }
  if (!ec) {
    step = "bind";
    acceptor.bind(candidate.endpoint, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  return ec;
}

// Ends the connections of `shard` that overstay a deadline, every sweep interval; the first
// loop's sweeper also writes the logger line about closed connections.
asio::awaitable<void> SweepForever(Shard& shard, bool reports) {
  asio::steady_timer timer(shard.context());
  error_code ec;
  for (;;) {
    timer.expires_after(Limits().sweep);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const int64_t now = NowMs();
    shard.Sweep(now);
    if (reports) ConnectionTable::Get().ReportIfDue(now);
  }
}

// Waits until the descriptor of a connection closed to make room is free: true when it is.
asio::awaitable<bool> RoomMade(asio::steady_timer& timer, const DescriptorGuard& reserve,
                               int open_fd) {
  error_code ec;
  for (int i = 0; i < kRoomYields + kRoomWaitMs; ++i) {
    if (!reserve.Exhausted(open_fd)) co_return true;
    if (i < kRoomYields) {
      co_await asio::post(timer.get_executor(), asio::use_awaitable);
    } else {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  co_return !reserve.Exhausted(open_fd);
}

}  // namespace

Server::Server(const Router& router, unsigned loops)
    : router_(router), acceptor_(*[this, loops] {
        for (size_t i = 0, n = std::max(1u, loops); i < n; ++i) {
          contexts_.push_back(std::make_unique<asio::io_context>(1));
          shards_.push_back(std::make_unique<Shard>(*contexts_.back()));
        }
        return contexts_[0].get();
      }()) {}

Server::~Server() = default;

std::string Server::Listen(std::string_view addr) {
  auto candidates = ListenEndpoints(addr);
  if (auto* failure = std::get_if<std::string>(&candidates)) return *failure;
  std::string error;
  for (const ListenEndpoint& candidate : std::get<std::vector<ListenEndpoint>>(candidates)) {
    const char* step = "";
    error_code ec = OpenAcceptor(acceptor_, candidate, step);
    if (!ec) {
      // Read back from the socket, because with port 0 the system picks the number.
      auto local = acceptor_.local_endpoint(ec);
      local_text_ =
          netutil::JoinHostPort(local.address().to_string(), std::to_string(local.port()));
      return "";
    }
    error_code ignored;
    // An acceptor that is still open could not be opened again for the next candidate.
    acceptor_.close(ignored);
    error = netutil::OpError("listen", "tcp", addr, step, netutil::ErrnoText(ec.value()));
    bool no_ipv6 = ec == asio::error::address_family_not_supported || ec.value() == EADDRNOTAVAIL;
    // Any other failure, such as a port in use, is reported at once; going on would end in a
    // listener for IPv4 alone and hide the cause.
    if (!no_ipv6) break;
  }
  return error;
}

uint16_t Server::Port() const {
  error_code ec;
  // Before a successful Listen the call fails and yields an empty endpoint, so the port is 0.
  return acceptor_.local_endpoint(ec).port();
}

std::string Server::Serve() {
  std::string error;
  auto accept_loop = [this, &error]() -> asio::awaitable<void> {
    netutil::AcceptBackoff backoff;
    asio::steady_timer timer(*contexts_[0]);
    const DescriptorGuard reserve(netutil::WorkerCount());
    for (size_t next = 0;; ++next) {
      const size_t index = next % contexts_.size();
      tcp::socket socket(*contexts_[index]);
      error_code ec;
      // With the band full, a new client still gets in: the connection that has waited longest
      // for a request or the rest of its head is closed for it; with none such, accepting waits.
      while (acceptor_.is_open() && reserve.Exhausted(acceptor_.native_handle())) {
        if (ConnectionTable::Get().MakeRoom()) {
          co_await RoomMade(timer, reserve, acceptor_.native_handle());
          continue;
        }
        timer.expires_after(kReserveRecheck);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        backoff.Reset();
        asio::co_spawn(*contexts_[index],
                       ServeConnection(std::move(socket), router_, *shards_[index]),
                       asio::detached);
        continue;
      }
      std::string text =
          netutil::OpError("accept", "tcp", local_text_, "accept4", netutil::ErrnoText(ec.value()));
      if (!netutil::IsTemporary(ec)) {
        error = text;
        break;
      }
      const auto delay = backoff.Next();
      stdlog::Printf("http: Accept error: %s; retrying in %s", text.c_str(),
                     DelayText(delay).c_str());
      timer.expires_after(delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    for (auto& context : contexts_) context->stop();
  };

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& context : contexts_) guards.push_back(asio::make_work_guard(*context));
  asio::co_spawn(*contexts_[0], accept_loop, asio::detached);
  for (size_t i = 0; i < shards_.size(); ++i) {
    asio::co_spawn(*contexts_[i], SweepForever(*shards_[i], i == 0), asio::detached);
  }
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    threads.emplace_back([context = contexts_[i].get()] { context->run(); });
  }
  contexts_[0]->run();
  for (auto& thread : threads) thread.join();
  return error;
}

void Server::Stop() {
  // Posted to the context of the accept loop, since an acceptor must not be used from two threads
  // at once. Stop therefore returns before the acceptor is closed.
  asio::post(*contexts_[0], [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
}

}  // namespace httpserver
