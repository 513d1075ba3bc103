#include "dnsserver/reply.hpp"

#include "dnswire/spares.hpp"

namespace dnsserver {

void SetReply(dnswire::Message& reply, const dnswire::Message& request) {
  reply.header.id = request.header.id;
  reply.header.qr = true;
  reply.header.opcode = request.header.opcode;
  if (request.header.opcode == dnswire::kOpcodeQuery) {
    reply.header.rd = request.header.rd;
    reply.header.cd = request.header.cd;
  }
  reply.header.rcode = dnswire::kRcodeSuccess;
  if (!request.question.empty()) {
    // One question, copied into a spare's buffers rather than into new ones.
    if (reply.question.empty()) reply.question.push_back(dnswire::TakeQuestion());
    reply.question.resize(1);
    reply.question.front() = request.question.front();
  }
}

}  // namespace dnsserver
