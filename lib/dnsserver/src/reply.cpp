/*
 * Builds the start of a reply from its request: header fields first, then the first question.
 */
#include "dnsserver/reply.hpp"

#include "dnswire/spares.hpp"

namespace dnsserver {

void DeriveReplyHeader(dnswire::Header& reply, const dnswire::Header& request) {
  reply.id = request.id;
  reply.qr = true;
  reply.opcode = request.opcode;
  // Other opcodes leave the reply's rd and cd as they were.
  if (request.opcode == dnswire::kOpcodeQuery) {
    reply.rd = request.rd;
    reply.cd = request.cd;
  }
  reply.rcode = dnswire::kRcodeSuccess;
}

void SetReply(dnswire::Message& reply, const dnswire::Message& request) {
  DeriveReplyHeader(reply.header, request.header);
  if (!request.question.empty()) {
    // One question, copied into a spare's buffers rather than into new ones.
    if (reply.question.empty()) reply.question.push_back(dnswire::TakeQuestion());
    reply.question.resize(1);
    // A request without a question leaves the reply's own question section untouched.
    reply.question.front() = request.question.front();
  }
}

}  // namespace dnsserver
