/*
 * Turns a single answer into a full message for writers that have no encoding of their own, and
 * holds the process-wide observer of the server's own replies.
 */
#include "dnsserver/response_writer.hpp"

#include "dnswire/spares.hpp"
#include "own_reply.hpp"

namespace dnsserver {

boost::asio::awaitable<boost::system::error_code> ResponseWriter::WriteAnswer(
    const dnswire::SingleAnswer& answer) {
  dnswire::RecycledMessage reply;
  dnswire::AssignMessage(answer, reply);
  // Awaited here rather than returned, so that `reply` outlives a send that suspends.
  co_return co_await WriteMsg(reply);
}

namespace {
OwnReplyObserver own_reply_observer = nullptr;  // set before the workers start, read by them
}  // namespace

void ObserveOwnReplies(OwnReplyObserver observer) { own_reply_observer = observer; }

void TellOwnReply(const dnswire::Message& reply) {
  if (own_reply_observer != nullptr) own_reply_observer(reply);
}

}  // namespace dnsserver
