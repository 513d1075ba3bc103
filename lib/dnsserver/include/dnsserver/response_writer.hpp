// The reply channel of one query and the signature every DNS handler has.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <string_view>

#include "dnswire/message.hpp"

namespace dnsserver {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Encodes `reply` (no compression) and writes it on the query's transport; an error when it
  // cannot be encoded or written (nothing is then sent).
  virtual boost::asio::awaitable<boost::system::error_code> WriteMsg(
      const dnswire::Message& reply) = 0;

  // Writes `line` (ending in a newline) to standard output whole, before this query's reply
  // leaves. A UDP server gathers the lines of a batch of queries into one write and then sends
  // their replies together; such a reply then reports only the failures found before sending
  // (unencodable, too long for a datagram). The default writes the line at once.
  virtual void WriteConsole(std::string_view line);
};

using HandlerFunc =
    std::function<boost::asio::awaitable<void>(ResponseWriter&, const dnswire::Message&)>;

}  // namespace dnsserver
