// The acceptance filter: what the server does with one received message before any handler.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "dnsserver/response_writer.hpp"
#include "dnswire/spares.hpp"

namespace dnsserver {

struct Admission {
  enum class Verdict { kDrop, kReject, kAccept };
  Verdict verdict = Verdict::kDrop;
  // The server's own reply for kReject; the decoded request for kAccept, which holds one
  // question, or none when the message ends after its header (valid, and refused by the
  // dispatcher). Its parts go back to the thread's spares with the admission.
  dnswire::RecycledMessage message;
};

// Decodes `wire` and screens it; the result no longer refers to `wire`.
Admission Admit(std::span<const uint8_t> wire);

// The task that answers an admitted message: the send of the server's own rejection, or the
// handler's task for an accepted request; none for a dropped message or a missing handler. Not a
// coroutine, so the frame of the caller that owns `admission` is the only one of the server's
// that waits with the handler. `admission` must outlive the task; the caller contains what the
// handler throws, so that a failure drops only this message.
std::optional<boost::asio::awaitable<void>> Respond(const Admission& admission, ResponseWriter& w,
                                                    const HandlerFunc& handler);

}  // namespace dnsserver
