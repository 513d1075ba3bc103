// The acceptance filter: what the server does with one received message before any handler.
#pragma once

#include <cstdint>
#include <span>

#include "dnsserver/response_writer.hpp"

namespace dnsserver {

struct Admission {
  enum class Verdict { kDrop, kReject, kAccept };
  Verdict verdict = Verdict::kDrop;
  // The server's own reply for kReject; the decoded request for kAccept.
  dnswire::Message message;
};

// Decodes `wire` and screens it; the result no longer refers to `wire`.
Admission Admit(std::span<const uint8_t> wire);

// Sends the rejection, or hands the accepted request to `handler`; a failure inside the handler
// drops only this message. `admission` stays the caller's (no copy in this frame while the
// handler waits) and must outlive the await.
boost::asio::awaitable<void> Respond(const Admission& admission, ResponseWriter& w,
                                     const HandlerFunc& handler);

}  // namespace dnsserver
