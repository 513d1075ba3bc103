/*
 * Expands a single answer into a recycled full message, kept alive here until WriteMsg has
 * finished.
 */
#include "dnsserver/response_writer.hpp"

#include "dnswire/spares.hpp"

namespace dnsserver {

boost::asio::awaitable<boost::system::error_code> ResponseWriter::WriteAnswer(
    const dnswire::SingleAnswer& answer) {
  dnswire::RecycledMessage reply;
  dnswire::AssignMessage(answer, reply);
  co_return co_await WriteMsg(reply);
}

}  // namespace dnsserver
