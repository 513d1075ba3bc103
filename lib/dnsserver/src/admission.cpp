#include "admission.hpp"

#include "own_reply.hpp"
#include "process.hpp"

namespace dnsserver {
namespace {

// The section counts a query may announce. One question: a message asks exactly one, and the
// reply repeats it.
constexpr uint16_t kQuestions = 1;
// One answer record: a NOTIFY may carry its zone's SOA there (RFC 1996); a query needs none.
constexpr uint16_t kMaxAnswers = 1;
// One authority record: a query needs none, one is let through; more mark a malformed message.
constexpr uint16_t kMaxAuthorities = 1;
// Two additional records: an OPT (EDNS) and a TSIG signature.
constexpr uint16_t kMaxAdditionals = 2;

Admission Reject(const dnswire::Header& query, uint8_t rcode) {
  Admission admission{Admission::Verdict::kReject, {}};
  dnswire::Header& header = admission.message.header;
  header = query;
  header.qr = true;
  header.aa = false;
  header.z = false;
  header.rcode = rcode;
  if (rcode == dnswire::kRcodeFormErr) header.opcode = dnswire::kOpcodeQuery;
  return admission;
}

boost::asio::awaitable<void> SendRejection(ResponseWriter& w, const dnswire::Message& reply) {
  TellOwnReply(reply);
  co_await w.WriteMsg(reply);
}

}  // namespace

Admission Admit(std::span<const uint8_t> wire) {
  dnswire::WireHeader wire_header;
  if (!dnswire::DecodeHeader(wire, wire_header)) return {};
  const dnswire::Header& header = wire_header.header;
  if (header.qr) return {};
  if (header.opcode != dnswire::kOpcodeQuery && header.opcode != dnswire::kOpcodeNotify) {
    return Reject(header, dnswire::kRcodeNotImp);
  }
  if (wire_header.qdcount != kQuestions || wire_header.ancount > kMaxAnswers ||
      wire_header.nscount > kMaxAuthorities || wire_header.arcount > kMaxAdditionals) {
    return Reject(header, dnswire::kRcodeFormErr);
  }
  Admission accepted{Admission::Verdict::kAccept, {}};
  if (dnswire::DecodeBody(wire, wire_header, accepted.message) != dnswire::DecodeError::kNone) {
    Admission rejected = Reject(header, dnswire::kRcodeFormErr);
    if (!accepted.message.question.empty()) {
      rejected.message.question.assign(1, std::move(accepted.message.question.front()));
    }
    return rejected;
  }
  return accepted;
}

std::optional<boost::asio::awaitable<void>> Respond(const Admission& admission, ResponseWriter& w,
                                                    const HandlerFunc& handler) {
  switch (admission.verdict) {
    case Admission::Verdict::kDrop:
      return std::nullopt;
    case Admission::Verdict::kReject:
      return SendRejection(w, admission.message);
    case Admission::Verdict::kAccept:
      break;
  }
  if (!handler) return std::nullopt;
  return handler(w, admission.message);
}

boost::asio::awaitable<void> ProcessMessage(std::span<const uint8_t> wire, ResponseWriter& w,
                                            const HandlerFunc& handler) {
  const Admission admission = Admit(wire);
  try {
    if (auto task = Respond(admission, w, handler)) co_await std::move(*task);
  } catch (...) {
    // Contained here: the query is dropped, the server and every other query go on.
  }
}

}  // namespace dnsserver
