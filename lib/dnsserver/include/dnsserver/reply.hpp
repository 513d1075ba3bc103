// Deriving a reply's header and question from a request.
#pragma once

#include "dnswire/message.hpp"

namespace dnsserver {

// Sets ID, QR=1 and OPCODE from `request`; RD and CD too when OPCODE is 0; RCODE 0. No other
// field changes.
void DeriveReplyHeader(dnswire::Header& reply, const dnswire::Header& request);

// The header as DeriveReplyHeader sets it, and the question a copy of the request's first
// question, if it has one. No other field changes.
void SetReply(dnswire::Message& reply, const dnswire::Message& request);

}  // namespace dnsserver
