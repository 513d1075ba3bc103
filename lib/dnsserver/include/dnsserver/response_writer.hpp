// The reply channel of one query and the signature every DNS handler has.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <functional>

#include "dnswire/message.hpp"

namespace dnsserver {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Encodes `reply` (no compression) and writes it on the query's transport; an error when it
  // cannot be encoded or written (nothing is then sent).
  virtual boost::asio::awaitable<boost::system::error_code> WriteMsg(
      const dnswire::Message& reply) = 0;
};

using HandlerFunc =
    std::function<boost::asio::awaitable<void>(ResponseWriter&, const dnswire::Message&)>;

}  // namespace dnsserver
