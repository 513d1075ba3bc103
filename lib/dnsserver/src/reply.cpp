#include "dnsserver/reply.hpp"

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
  if (!request.question.empty()) reply.question.assign(1, request.question.front());
}

}  // namespace dnsserver
