#include "exchange_message.hpp"

#include <optional>

#include "dnswire/big_endian.hpp"
#include "dnswire/message.hpp"

namespace stubres {
namespace {

constexpr uint16_t kTypeA = dnswire::kTypeA, kTypeAAAA = dnswire::kTypeAAAA;

// What the classification of a reply needs of its body, read in one pass as the strict decoder
// reads it, without building a message: every announced entry must be there and whole, and the
// first that is not ends the reading (so a reply cut short fails where it ends); bytes after
// the last record are ignored. Names are stepped over unread and record data stays unchecked:
// only types, counts and A and AAAA data are ever looked at.
struct BodyScan {
  uint16_t questions = 0;           // read whole
  uint16_t answers = 0;             // read whole
  std::optional<uint32_t> opt_ttl;  // of the first OPT record among the additional ones read
  bool found = false;               // an answer of the asked type was read
  bool collected = true;            // every answer read from that one on fits its type
};

// Takes the address of an answer from the first of the asked `type` on, until one whose data
// does not fit its type ends the collection.
void Collect(const dnswire::RecordFields& answer, uint16_t type, BodyScan& scan,
             std::vector<Address>& out) {
  scan.found = scan.found || answer.type == type;
  if (!scan.found || !scan.collected) return;
  if (answer.type == kTypeA) {
    scan.collected = answer.rdata.size() == 4;
    if (scan.collected) out.push_back(Address::FromV4(answer.rdata.data()));
  } else if (answer.type == kTypeAAAA) {
    scan.collected = answer.rdata.size() == 16;
    if (scan.collected) out.push_back(Address::FromV6(answer.rdata.data()));
  }
}

// Where the reading of a body starts: after the header, or after questions already read whole.
struct ScanStart {
  size_t offset = dnswire::kHeaderSize;
  uint16_t questions = 0;
};

BodyScan ScanBody(std::span<const uint8_t> reply, const dnswire::WireHeader& header, uint16_t type,
                  ScanStart start, std::vector<Address>& addresses) {
  BodyScan scan;
  // Label positions are kept in 16 bits, as compression pointers are.
  if (reply.size() > dnswire::kMaxMessageSize) return scan;
  size_t offset = start.offset;
  for (scan.questions = start.questions; scan.questions < header.qdcount; ++scan.questions) {
    if (dnswire::SkipName(reply, offset) != dnswire::DecodeError::kNone) return scan;
    if (reply.size() - offset < 4) return scan;  // QTYPE and QCLASS
    offset += 4;
  }
  dnswire::RecordFields record;
  for (; scan.answers < header.ancount; ++scan.answers) {
    if (dnswire::SkipRecord(reply, offset, record) != dnswire::DecodeError::kNone) return scan;
    Collect(record, type, scan, addresses);
  }
  for (uint16_t i = 0; i < header.nscount; ++i) {
    if (dnswire::SkipRecord(reply, offset, record) != dnswire::DecodeError::kNone) return scan;
  }
  for (uint16_t i = 0; i < header.arcount && !scan.opt_ttl; ++i) {
    if (dnswire::SkipRecord(reply, offset, record) != dnswire::DecodeError::kNone) return scan;
    if (record.type == dnswire::kTypeOPT) scan.opt_ttl = record.ttl;
  }
  return scan;
}

// The header's RCODE extended by the upper bits of the first OPT record, when that record is
// EDNS version 0 (RFC 6891 section 6.1.3). A record that is not whole before that record leaves
// the header's code.
int ExtendedRcode(int rcode, std::optional<uint32_t> opt_ttl) {
  if (!opt_ttl || ((*opt_ttl >> 16) & 0xff) != 0) return rcode;
  return static_cast<int>(*opt_ttl >> 24) << 4 | rcode;
}

// The header of an acceptable reply, and the offset after its first question.
bool ReadAcceptable(std::span<const uint8_t> datagram, const QueryKey& key,
                    dnswire::WireHeader& wire_header, size_t& question_end) {
  if (!dnswire::DecodeHeader(datagram, wire_header)) return false;
  if (!wire_header.header.qr || wire_header.header.id != key.id || wire_header.qdcount == 0) {
    return false;
  }
  size_t offset = dnswire::kHeaderSize;
  bool same_name = false;
  if (dnswire::MatchName(datagram, offset, key.name, same_name) != dnswire::DecodeError::kNone) {
    return false;
  }
  if (offset + 4 > datagram.size()) return false;
  question_end = offset + 4;
  return dnswire::Get16(datagram, offset) == key.type &&
         dnswire::Get16(datagram, offset + 2) == dnswire::kClassIN && same_name;
}

// ExamineReply once the header is read, the body's reading starting at `start`.
ReplyOutcome Classify(std::span<const uint8_t> reply, const dnswire::WireHeader& wire_header,
                      uint16_t type, ScanStart start) {
  ReplyOutcome outcome;
  auto fail = [&](ReplyStatus status) {
    outcome.status = status;
    outcome.addresses.clear();
    return outcome;
  };
  const dnswire::Header& header = wire_header.header;
  outcome.truncated = header.tc;
  if (wire_header.qdcount > 1) return fail(ReplyStatus::kInvalid);
  const BodyScan scan = ScanBody(reply, wire_header, type, start, outcome.addresses);
  const int rcode = ExtendedRcode(header.rcode, scan.opt_ttl);
  if (rcode == dnswire::kRcodeNameError) return fail(ReplyStatus::kNameError);

  const bool answers_whole = scan.answers == wire_header.ancount;
  if (scan.questions != wire_header.qdcount || (wire_header.ancount > 0 && scan.answers == 0)) {
    return fail(ReplyStatus::kCannotUnmarshal);
  }
  if (rcode == 0 && !header.aa && !header.ra && wire_header.ancount == 0 &&
      wire_header.arcount == 0) {
    return fail(ReplyStatus::kLameReferral);
  }
  if (rcode != 0) return fail(ReplyStatus::kServerMisbehaving);

  // A record before the first answer of the asked type that is not whole makes the reply
  // unusable; one after it ends the collection.
  if (!scan.found) {
    return fail(answers_whole ? ReplyStatus::kNoRecord : ReplyStatus::kCannotUnmarshal);
  }
  outcome.collection_failed = !scan.collected || !answers_whole;
  return outcome;
}

}  // namespace

// Written field by field: a query is always the same header, one question and one OPT record.
std::vector<uint8_t> BuildQuery(const QueryKey& key, bool trust_ad) {
  uint8_t header[dnswire::kHeaderSize] = {};
  dnswire::Store16(key.id, header);
  dnswire::Store16(trust_ad ? 0x0120 : 0x0100, header + 2);  // RD, and AD when trusted
  dnswire::Store16(1, header + 4);                           // QDCOUNT: the question
  dnswire::Store16(1, header + 10);                          // ARCOUNT: the OPT record
  uint8_t tail[4 + 11] = {};
  dnswire::Store16(key.type, tail);
  dnswire::Store16(dnswire::kClassIN, tail + 2);
  // The OPT record: root owner (tail[4]), type 41, the payload size as its class, TTL 0, no
  // data.
  dnswire::Store16(dnswire::kTypeOPT, tail + 5);
  dnswire::Store16(kReplyBufferSize, tail + 7);
  std::vector<uint8_t> wire;
  wire.reserve(sizeof header + key.name.size() + 1 + sizeof tail);
  wire.assign(std::begin(header), std::end(header));
  if (!dnswire::AppendName(key.name, wire)) return {};
  wire.insert(wire.end(), std::begin(tail), std::end(tail));
  return wire;
}

bool IsAcceptable(std::span<const uint8_t> datagram, const QueryKey& key) {
  dnswire::WireHeader wire_header;
  size_t question_end = 0;
  return ReadAcceptable(datagram, key, wire_header, question_end);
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
  dnswire::WireHeader wire_header;
  if (dnswire::DecodeHeader(reply, wire_header)) return Classify(reply, wire_header, type, {});
  ReplyOutcome outcome;
  outcome.status = ReplyStatus::kCannotUnmarshal;
  return outcome;
}

std::optional<ReplyOutcome> ExamineIfAcceptable(std::span<const uint8_t> datagram,
                                                const QueryKey& key) {
  dnswire::WireHeader wire_header;
  size_t question_end = 0;
  if (!ReadAcceptable(datagram, key, wire_header, question_end)) return std::nullopt;
  // The first question is whole; a second one makes the reply invalid before any reading.
  return Classify(datagram, wire_header, key.type, {question_end, 1});
}

}  // namespace stubres
