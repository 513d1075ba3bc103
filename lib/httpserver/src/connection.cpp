#include "connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "connection_limits.hpp"
#include "pending_bytes.hpp"
#include "session.hpp"

namespace httpserver {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// A read waits with a buffer of this size in the connection's own frame, as nginx's first
// header buffer (client_header_buffer_size, 1k): a common request fits it whole.
constexpr size_t kFirstRead = 1024;
constexpr size_t kReadChunk = 16 * 1024;
// How long a closing connection keeps reading what the client still sends, so that unread
// bytes do not turn the close into a reset that could destroy the reply in flight.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

// A read that fills the first buffer takes what follows at once into one larger buffer of the
// event loop's own; a connection keeps only the bytes of a request not yet whole, so it holds
// no more than its first buffer until a request's bytes need more. Nothing may suspend while
// this buffer's bytes are in use.
char* ReadBuffer() {
  static thread_local char buffer[kReadChunk];
  return buffer;
}

asio::awaitable<void> Linger(tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  static thread_local char discard[4096];
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  asio::steady_timer timer(socket.get_executor(), kLingerTime);
  auto token = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto result = co_await (socket.async_read_some(asio::buffer(discard), token) ||
                            timer.async_wait(token));
    if (result.index() == 1 || std::get<0>(std::get<0>(result))) break;
  }
}

// Takes the slot out of its shard when the task ends, however it ends.
struct Lease {
  Shard& shard;
  std::shared_ptr<Slot> slot;
  ~Lease() { shard.Remove(*slot); }
};

// Writes all of `output`; the slot's clock restarts at each progress, so the send deadline
// counts time without progress. False when the client has gone or the server ended it. (The
// asynchronous write, which sends at once and resumes through the loop, measured 1.3 times
// cheaper per request on one CPU than a synchronous send followed at once by the next read.)
asio::awaitable<bool> WriteAll(tcp::socket& socket, Slot& slot, std::string_view output) {
  slot.since.store(NowMs(), std::memory_order_relaxed);
  slot.phase.store(Phase::kSend, std::memory_order_relaxed);
  error_code ec;
  while (!output.empty()) {
    size_t n = co_await socket.async_write_some(asio::buffer(output),
                                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec || slot.verdict.load(std::memory_order_relaxed) != Verdict::kNone) co_return false;
    output.remove_prefix(n);
    slot.since.store(NowMs(), std::memory_order_relaxed);
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, const Router& router, Shard& shard) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  socket.non_blocking(true, ec);
  if (ec) co_return;
  Lease lease{shard, shard.Add(socket)};
  Slot& slot = *lease.slot;
  ConnectionTable& table = ConnectionTable::Get();
  PendingBytes pending;  // the bytes of a request not yet whole
  slot.pending = &pending;
  std::string output;
  Session session(router);
  bool eof = false;
  const auto first = std::make_unique_for_overwrite<char[]>(kFirstRead);
  for (;;) {
    size_t n = co_await socket.async_read_some(asio::buffer(first.get(), kFirstRead),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (slot.verdict.load(std::memory_order_relaxed) == Verdict::kBudget) {
      pending.Release();
      session.RefuseHead(output);
      break;
    }
    if (slot.verdict.load(std::memory_order_relaxed) != Verdict::kNone) co_return;
    if (ec == asio::error::eof) {
      eof = true;
    } else if (ec) {
      co_return;  // reset: nothing more to say
    }
    char* buffer = first.get();
    if (n == kFirstRead) {
      buffer = ReadBuffer();
      std::memcpy(buffer, first.get(), n);
      error_code more;  // would_block, or an error that the next read reports
      n += socket.read_some(asio::buffer(buffer + n, kReadChunk - n), more);
      eof = more == asio::error::eof;
    }
    const int64_t now = NowMs();
    std::string_view data(buffer, n);
    if (!pending.empty()) {
      // With no memory to be had for the head, it is refused as one over the budget.
      if (!pending.Append(data) && slot.Decide(Verdict::kBudget)) table.Count(Verdict::kBudget);
      data = pending.view();
    }
    const size_t used = session.Feed(data, eof, output);
    if (session.done()) {
      pending.Release();  // bytes after the last request are not read
    } else if (data.data() == buffer) {
      if (!pending.Append(data.substr(used)) && slot.Decide(Verdict::kBudget)) {
        table.Count(Verdict::kBudget);
      }
    } else {
      pending.Consume(used);
    }

    // What the connection waits for next, and since when.
    const bool answered = !output.empty();
    Phase next = slot.phase.load(std::memory_order_relaxed);
    int64_t next_since = slot.since.load(std::memory_order_relaxed);
    if (session.in_body()) {
      if (answered || next != Phase::kBody) {
        next = Phase::kBody;
        next_since = now;
        slot.body_bytes = 0;
      }
      slot.body_bytes += n;
    } else if (!pending.empty()) {
      if (answered || next != Phase::kHead) {
        next = Phase::kHead;
        next_since = now;
      }
    } else if (answered) {
      next = Phase::kIdle;  // counted from the end of the reply, below
    }
    slot.phase.store(next, std::memory_order_relaxed);
    slot.since.store(next_since, std::memory_order_relaxed);
    table.Hold(slot, pending.held());
    if (slot.verdict.load(std::memory_order_relaxed) == Verdict::kBudget) {
      pending.Release();
      session.RefuseHead(output);  // after the replies to the requests before it
      break;
    }

    if (answered) {
      if (!co_await WriteAll(socket, slot, output)) co_return;
      output.clear();
      if (output.capacity() > kReadChunk) output = std::string();
      slot.phase.store(next, std::memory_order_relaxed);
      slot.since.store(next == Phase::kIdle ? NowMs() : next_since, std::memory_order_relaxed);
    }
    if (session.done() || eof) break;
  }
  table.Hold(slot, 0);
  if (!output.empty() && !co_await WriteAll(socket, slot, output)) co_return;
  if (!eof) co_await Linger(socket);
}

}  // namespace httpserver
