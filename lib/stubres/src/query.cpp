#include "stubres/query.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "netutil/netutil.hpp"
#include "stubres/exchange_message.hpp"
#include "stubres/transport_text.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct ExchangeResult {
  std::optional<ReplyOutcome> reply;
  std::string transport_error;  // when there is no reply
};

uint16_t RandomId() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<uint16_t>(engine());
}

std::string SocketError(std::string_view op, const std::string& addresses,
                        const boost::system::error_code& error) {
  std::string cause = std::string(op) + ": " + netutil::ErrnoText(error.value());
  return netutil::OpError(op, "udp", addresses, "", cause);
}

// Takes one waiting datagram and examines it when it answers the query. The receive buffer is
// per thread and only used between suspensions, so waiting tries hold no buffer of their own.
std::optional<ReplyOutcome> ReceiveOne(asio::ip::udp::socket& socket, const QueryKey& key,
                                       boost::system::error_code& error) {
  thread_local std::array<uint8_t, kReplyBufferSize> buffer;
  size_t size = socket.receive(asio::buffer(buffer), 0, error);
  if (error) return std::nullopt;
  std::span<const uint8_t> datagram(buffer.data(), size);
  if (!IsAcceptable(datagram, key)) return std::nullopt;
  return ExamineReply(datagram, key.type);
}

// Sends the message on the connected socket and waits until an acceptable reply or the
// deadline. The wait is a parallel group of two plain operations, so a waiting try costs no
// coroutine frames beyond the query's own.
asio::awaitable<ExchangeResult> SendAndWait(asio::ip::udp::socket& socket,
                                            const std::vector<uint8_t>& message,
                                            const QueryKey& key, std::chrono::seconds limit) {
  asio::steady_timer timer(socket.get_executor(), Clock::now() + limit);
  boost::system::error_code error;
  socket.non_blocking(true, error);
  auto [send_error, sent] = co_await socket.async_send(asio::buffer(message), kNoThrow);
  if (send_error) {
    co_return ExchangeResult{std::nullopt,
                             SocketError("write", SocketAddresses(socket), send_error)};
  }
  for (;;) {
    auto [order, wait_error, timer_error] =
        co_await asio::experimental::make_parallel_group(
            socket.async_wait(asio::socket_base::wait_read, asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) {
      co_return ExchangeResult{
          std::nullopt,
          netutil::OpError("read", "udp", SocketAddresses(socket), "", "i/o timeout")};
    }
    error = wait_error;
    std::optional<ReplyOutcome> reply;
    if (!error) reply = ReceiveOne(socket, key, error);
    if (reply) co_return ExchangeResult{std::move(reply), ""};
    if (error && error != asio::error::would_block) {
      co_return ExchangeResult{std::nullopt, SocketError("read", SocketAddresses(socket), error)};
    }
  }
}

// One try: a fresh message and its exchange, and one more exchange from a new socket after a
// truncated reply. The stream kind of exchange ("tcp") uses its reply even when truncated; the
// dialer decides what socket it really is.
asio::awaitable<ExchangeResult> RunTry(const Dialer& dial, const ResolvConf& conf,
                                       std::string_view server, const std::string& candidate,
                                       uint16_t type) {
  QueryKey key{RandomId(), type, candidate};
  std::vector<uint8_t> message = BuildQuery(key, conf.trust_ad);
  if (message.empty()) co_return ExchangeResult{std::nullopt, "cannot marshal DNS message"};
  std::chrono::seconds limit(conf.timeout_seconds);
  bool stream = conf.use_vc;
  for (;;) {
    ExchangeResult result;
    {
      DialResult dialed = co_await dial(Clock::now() + limit, stream ? "tcp" : "udp", server);
      if (!dialed.socket) {
        result.transport_error = dialed.error.empty() ? "dial udp: no socket" : dialed.error;
        co_return result;
      }
      result = co_await SendAndWait(*dialed.socket, message, key, limit);
    }
    if (stream || !result.reply || !result.reply->truncated ||
        result.reply->status == ReplyStatus::kInvalid) {
      co_return result;
    }
    stream = true;
  }
}

}  // namespace

asio::awaitable<QueryResult> RunQuery(const Dialer& dial, const ResolvConf& conf, size_t start,
                                      std::string candidate, uint16_t type) {
  QueryResult result;
  const size_t count = conf.servers.size();
  for (int pass = 0; pass < conf.attempts; ++pass) {
    for (size_t i = 0; i < count; ++i) {
      const std::string& server = conf.servers[(start + i) % count];
      ExchangeResult outcome = co_await RunTry(dial, conf, server, candidate, type);
      if (!outcome.reply) {
        result.error = QueryError{server, std::move(outcome.transport_error)};
        continue;
      }
      ReplyOutcome& reply = *outcome.reply;
      if (reply.status == ReplyStatus::kSuccess) {
        result.answered = true;
        result.addresses = std::move(reply.addresses);
        if (reply.collection_failed) {
          result.error = QueryError{server, "cannot unmarshal DNS message"};
        } else {
          result.error.reset();
        }
        co_return result;
      }
      result.error = QueryError{server, std::string(ReplyStatusText(reply.status))};
      if (EndsQuery(reply.status)) {
        result.answered = true;
        co_return result;
      }
    }
  }
  co_return result;
}

}  // namespace stubres
