#include "exchange_message.hpp"

#include <algorithm>

#include "dnswire/big_endian.hpp"
#include "dnswire/message.hpp"
#include "text_fields.hpp"

namespace stubres {
namespace {

constexpr uint16_t kTypeA = dnswire::kTypeA, kTypeAAAA = dnswire::kTypeAAAA;

// Every announced entry must be there, so a reply cut short fails where it ends; bytes after the
// last record are ignored. Names are stepped over unread and record data stays unchecked: only
// types, counts and A and AAAA data are ever looked at.
constexpr dnswire::DecodeOptions kReplyDecoding{.strict = true, .fields_only = true};

// The header's RCODE extended by the upper bits of the first OPT record, when that record is
// EDNS version 0 (RFC 6891 section 6.1.3). A decoding failure before that record leaves the
// header's code.
int ExtendedRcode(const dnswire::Message& reply) {
  int rcode = reply.header.rcode;
  for (const dnswire::Record& record : reply.additional) {
    if (record.type != dnswire::kTypeOPT) continue;
    if (((record.ttl >> 16) & 0xff) != 0) return rcode;
    return static_cast<int>(record.ttl >> 24) << 4 | rcode;
  }
  return rcode;
}

// Takes every A and AAAA address of `answers`; false when a record's data does not fit its
// type.
bool Collect(std::span<const dnswire::Record> answers, std::vector<Address>& out) {
  for (const dnswire::Record& record : answers) {
    if (record.type == kTypeA) {
      if (record.rdata.size() != 4) return false;
      out.push_back(Address::FromV4(record.rdata.data()));
    } else if (record.type == kTypeAAAA) {
      if (record.rdata.size() != 16) return false;
      out.push_back(Address::FromV6(record.rdata.data()));
    }
  }
  return true;
}

}  // namespace

// Written field by field: a query is always the same header, one question and one OPT record.
std::vector<uint8_t> BuildQuery(const QueryKey& key, bool trust_ad) {
  constexpr size_t kFixedSize = dnswire::kHeaderSize + 4 + 11;  // header, QTYPE, QCLASS, OPT
  std::vector<uint8_t> wire;
  wire.reserve(kFixedSize + key.name.size() + 1);
  auto put16 = [&wire](unsigned value) {
    wire.push_back(static_cast<uint8_t>(value >> 8));
    wire.push_back(static_cast<uint8_t>(value));
  };
  put16(key.id);
  put16(trust_ad ? 0x0120 : 0x0100);                 // RD, and AD when trusted
  for (unsigned count : {1, 0, 0, 1}) put16(count);  // the question and the OPT record
  if (!dnswire::AppendName(key.name, wire)) return {};
  put16(key.type);
  put16(dnswire::kClassIN);
  // The OPT record: root owner, type 41, the payload size as its class, TTL 0, no data.
  wire.push_back(0);
  for (unsigned field : {unsigned{dnswire::kTypeOPT}, unsigned{kReplyBufferSize}, 0u, 0u, 0u}) {
    put16(field);
  }
  return wire;
}

bool IsAcceptable(std::span<const uint8_t> datagram, const QueryKey& key) {
  dnswire::WireHeader wire_header;
  if (!dnswire::DecodeHeader(datagram, wire_header)) return false;
  if (!wire_header.header.qr || wire_header.header.id != key.id || wire_header.qdcount == 0) {
    return false;
  }
  size_t offset = dnswire::kHeaderSize;
  std::string name;
  if (dnswire::ReadName(datagram, offset, name) != dnswire::DecodeError::kNone) return false;
  if (offset + 4 > datagram.size()) return false;
  return dnswire::Get16(datagram, offset) == key.type &&
         dnswire::Get16(datagram, offset + 2) == dnswire::kClassIN &&
         EqualFoldAscii(name, key.name);
}

std::string_view ReplyStatusText(ReplyStatus status) {
  switch (status) {
    case ReplyStatus::kSuccess:
      return "";
    case ReplyStatus::kInvalid:
      return "invalid DNS response";
    case ReplyStatus::kNameError:
    case ReplyStatus::kNoRecord:
      return "no such host";
    case ReplyStatus::kCannotUnmarshal:
      return "cannot unmarshal DNS message";
    case ReplyStatus::kLameReferral:
      return "lame referral";
    case ReplyStatus::kServerMisbehaving:
      return "server misbehaving";
  }
  return "";
}

bool EndsQuery(ReplyStatus status) {
  return status == ReplyStatus::kNameError || status == ReplyStatus::kNoRecord;
}

ReplyOutcome ExamineReply(std::span<const uint8_t> reply, uint16_t type) {
  ReplyOutcome outcome;
  dnswire::WireHeader wire_header;
  auto fail = [&](ReplyStatus status) {
    outcome.status = status;
    return outcome;
  };
  if (!dnswire::DecodeHeader(reply, wire_header)) return fail(ReplyStatus::kCannotUnmarshal);
  const dnswire::Header& header = wire_header.header;
  outcome.truncated = header.tc;
  if (wire_header.qdcount > 1) return fail(ReplyStatus::kInvalid);
  // On failure the message holds the entries before the one that failed. The thread's scratch
  // message keeps its sections' buffers from one reply to the next.
  thread_local dnswire::Message message;
  dnswire::DecodeBody(reply, wire_header, message, kReplyDecoding);
  const int rcode = ExtendedRcode(message);
  if (rcode == dnswire::kRcodeNameError) return fail(ReplyStatus::kNameError);

  const std::vector<dnswire::Record>& answers = message.answer;
  const bool answers_whole = answers.size() == wire_header.ancount;
  if (message.question.size() != wire_header.qdcount ||
      (wire_header.ancount > 0 && answers.empty())) {
    return fail(ReplyStatus::kCannotUnmarshal);
  }
  if (rcode == 0 && !header.aa && !header.ra && wire_header.ancount == 0 &&
      wire_header.arcount == 0) {
    return fail(ReplyStatus::kLameReferral);
  }
  if (rcode != 0) return fail(ReplyStatus::kServerMisbehaving);

  // A record before the first answer of the asked type that does not parse makes the reply
  // unusable; one after it ends the collection.
  auto first = std::find_if(answers.begin(), answers.end(),
                            [type](const dnswire::Record& record) { return record.type == type; });
  if (first == answers.end()) {
    return fail(answers_whole ? ReplyStatus::kNoRecord : ReplyStatus::kCannotUnmarshal);
  }
  const bool collected = Collect({first, answers.end()}, outcome.addresses);
  outcome.collection_failed = !collected || !answers_whole;
  return outcome;
}

}  // namespace stubres
