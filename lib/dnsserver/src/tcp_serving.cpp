// The TCP serving loop: one acceptor, connections handed round-robin to the workers, one task per
// connection reading length-framed messages one at a time through a buffer.
#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "frame_reader.hpp"
#include "netutil/netutil.hpp"
#include "netutil/serving.hpp"
#include "process.hpp"
#include "serving.hpp"
#include "tcp_read_limit.hpp"

namespace dnsserver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kMessagesPerConnection = 128;
constexpr auto kAwaitNoThrow = asio::as_tuple(asio::use_awaitable);

class TcpWriter : public ResponseWriter {
 public:
  TcpWriter(tcp::socket& socket, const LineSink& lines) : socket_(socket), lines_(lines) {}

  void WriteLine(std::string_view line) override { lines_(line); }

  // Both encode when called, so that a reply costs the one frame of its send; a connection
  // answers one message at a time, so `wire_` is free by then.
  asio::awaitable<boost::system::error_code> WriteMsg(const dnswire::Message& reply) override {
    return Send(dnswire::Encode(reply, wire_));
  }

  asio::awaitable<boost::system::error_code> WriteAnswer(
      const dnswire::SingleAnswer& answer) override {
    return Send(dnswire::EncodeSingleAnswer(answer, wire_));
  }

 private:
  // Sends what the last encode left in `wire_`, when it could encode.
  asio::awaitable<boost::system::error_code> Send(bool encoded) {
    if (!encoded) co_return make_error_code(boost::system::errc::bad_message);
    if (wire_.size() > dnswire::kMaxMessageSize)
      co_return make_error_code(asio::error::message_size);
    const std::array<uint8_t, 2> length{static_cast<uint8_t>(wire_.size() >> 8),
                                        static_cast<uint8_t>(wire_.size())};
    // Length and message leave in one gathered write.
    std::array<asio::const_buffer, 2> buffers{asio::buffer(length), asio::buffer(wire_)};
    // The socket is non-blocking (the connection's FrameReader, made first, set it so): a reply
    // that the send buffer takes whole leaves at once, without a trip through the scheduler;
    // only the rest of a partial write is awaited.
    boost::system::error_code ec;
    size_t sent = socket_.write_some(buffers, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      sent = 0;
    }
    if (ec || sent == asio::buffer_size(buffers)) co_return ec;
    const size_t sent_of_length = std::min(sent, length.size());
    buffers = {asio::buffer(length) + sent_of_length,
               asio::buffer(wire_) + (sent - sent_of_length)};
    auto [write_ec, written] = co_await asio::async_write(socket_, buffers, kAwaitNoThrow);
    co_return write_ec;
  }

  tcp::socket& socket_;
  const LineSink& lines_;
  std::vector<uint8_t> wire_;  // the connection's encode buffer, its capacity kept
};

// Counts the connection open on its worker while it is served.
class OpenConnection {
 public:
  explicit OpenConnection(Worker& worker) : worker_(worker) {}
  ~OpenConnection() { worker_.connections.fetch_sub(1, std::memory_order_relaxed); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  Worker& worker_;
};

asio::awaitable<void> ServeConnection(const Serving& serving, Worker& worker, tcp::socket socket) {
  const OpenConnection open(worker);
  // Each reply leaves at once: Nagle's algorithm would hold a reply back until the previous one
  // is acknowledged, and the reset after the last message would discard what it held.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  FrameReader reader(socket);
  TcpWriter writer(socket, serving.lines);
  int served = 0;
  while (served < kMessagesPerConnection) {
    const auto deadline = std::chrono::steady_clock::now() + ReadLimit(served);
    const auto message = co_await reader.Next(deadline);
    if (!message) co_return;
    co_await ProcessMessage(*message, writer, serving.handler);
    ++served;
  }
  // Queries past the limit that were read ahead stay unanswered; the connection is reset, as
  // closing it with them still in the socket's receive queue would.
  if (reader.HasUnread()) {
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
  }
}

}  // namespace

asio::awaitable<void> ServeTcp(Serving& serving, tcp::acceptor& acceptor) {
  asio::steady_timer pause(acceptor.get_executor());
  netutil::AcceptBackoff backoff;
  size_t next = 0;
  for (;;) {
    Worker& worker = *serving.workers[next];
    // The accept takes the reactor's record for the new socket.
    worker.socket_states.Reserve(worker.connections.load(std::memory_order_relaxed));
    auto [ec, socket] = co_await acceptor.async_accept(worker.io, kAwaitNoThrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec && netutil::IsTemporary(ec)) {
      pause.expires_after(backoff.Next());
      co_await pause.async_wait(kAwaitNoThrow);
      continue;
    }
    if (ec) {
      serving.End(netutil::OpError("accept", serving.listener.net, serving.listener.local,
                                   "accept4", netutil::ErrnoText(ec.value())));
      co_return;
    }
    backoff.Reset();
    next = (next + 1) % serving.workers.size();
    worker.connections.fetch_add(1, std::memory_order_relaxed);
    asio::co_spawn(worker.io, ServeConnection(serving, worker, std::move(socket)), asio::detached);
  }
}

}  // namespace dnsserver
