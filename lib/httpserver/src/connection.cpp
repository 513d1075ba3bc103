/*
 * Moves bytes between one socket and a Session: buffered input is fed to the session, what it used
 * is dropped, its output is written, and only then is more read. The loop ends when the session is
 * done, the client has finished sending, or the socket fails. If the server is the side that ends
 * it, Linger shuts down sending and drains the input for a while before the socket goes away.
 */
#include "connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>

#include "session.hpp"

namespace httpserver {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr size_t kReadChunk = 16 * 1024;
// How long a closing connection keeps reading what the client still sends, so that unread
// bytes do not turn the close into a reset that could destroy the reply in flight.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

asio::awaitable<void> Linger(asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer) {
  using namespace asio::experimental::awaitable_operators;
  error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  // Set once, outside the loop, so the limit covers the whole drain however often the client
  // sends.
  asio::steady_timer timer(socket.get_executor(), kLingerTime);
  auto token = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    buffer.clear();
    auto result = co_await (socket.async_read_some(buffer.prepare(kReadChunk), token) ||
                            timer.async_wait(token));
    // Index 1 means the timer finished first; otherwise the read's own error, end of file
    // included, ends the drain.
    if (result.index() == 1 || std::get<0>(std::get<0>(result))) break;
  }
}

}  // namespace

asio::awaitable<void> ServeConnection(asio::ip::tcp::socket socket, const Router& router) {
  error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  boost::beast::flat_buffer buffer;
  std::string output;
  Session session(router);
  bool eof = false;
  for (;;) {
    auto data = buffer.cdata();
    size_t used = session.Feed({static_cast<const char*>(data.data()), data.size()}, eof, output);
    buffer.consume(used);
    if (!output.empty()) {
      co_await asio::async_write(socket, asio::buffer(output),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;  // the client has gone
      output.clear();
    }
    // Tested after the write, so the last reply still goes out. On end of file the session has by
    // now had one more Feed with `eof` set, to settle a body that was cut short.
    if (session.done() || eof) break;
    size_t n = co_await socket.async_read_some(buffer.prepare(kReadChunk),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      eof = true;
    } else if (ec) {
      co_return;  // reset: nothing more to say
    } else {
      buffer.commit(n);
    }
  }
  if (!eof) co_await Linger(socket, buffer);
}

}  // namespace httpserver
