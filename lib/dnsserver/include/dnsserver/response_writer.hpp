// The reply channel of one query, the signature every DNS handler has, and where the lines that
// handlers send with their replies go.
#pragma once

#include <sys/socket.h>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <string_view>

#include "dnswire/message.hpp"
#include "dnswire/single_answer.hpp"

namespace dnsserver {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Encodes `reply` (no compression) and writes it on the query's transport; an error when it
  // cannot be encoded or written (nothing is then sent).
  virtual boost::asio::awaitable<boost::system::error_code> WriteMsg(
      const dnswire::Message& reply) = 0;

  // Writes the reply `answer` stands for, as WriteMsg writes its message form. The servers
  // encode it straight into their send buffers; by default the message is built and passed to
  // WriteMsg. `answer` and what it points to must outlive the write.
  virtual boost::asio::awaitable<boost::system::error_code> WriteAnswer(
      const dnswire::SingleAnswer& answer);

  // Passes `line` (whole, ending in a newline) to the server's line sink before this query's
  // reply leaves. A UDP server gathers the lines of a batch of queries into one call of the sink
  // and then sends their replies together; such a reply then reports only the failures found
  // before sending (unencodable, too long for a datagram).
  virtual void WriteLine(std::string_view line) = 0;

  // The sender of the query, valid as long as the writer; a UDP server's writer gives it,
  // others may give none.
  virtual const sockaddr* RemoteAddr() const { return nullptr; }
};

// Takes one or more whole lines at a time, each ending in a newline; the server calls it before
// it sends the replies those lines belong to. The application chooses where they go.
using LineSink = std::function<void(std::string_view lines)>;

using HandlerFunc =
    std::function<boost::asio::awaitable<void>(ResponseWriter&, const dnswire::Message&)>;

// Told of each reply the server makes itself (FORMERR, NOTIMP, REFUSED) as it sends it, on the
// sending thread; for an application's statistics. Set it before serving starts.
using OwnReplyObserver = void (*)(const dnswire::Message& reply);
void ObserveOwnReplies(OwnReplyObserver observer);

}  // namespace dnsserver
