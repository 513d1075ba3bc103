#include "exchange_message.hpp"

#include "dnswire/message.hpp"
#include "text_fields.hpp"

namespace stubres {
namespace {

constexpr uint16_t kTypeA = dnswire::kTypeA, kTypeAAAA = dnswire::kTypeAAAA;

uint16_t Read16(std::span<const uint8_t> wire, size_t offset) {
  return static_cast<uint16_t>(wire[offset] << 8 | wire[offset + 1]);
}

// Walks the records of a reply one at a time. The whole-message decoder forgives records that
// are announced but missing; here every announced record must be present, and a failure stops
// at the record where it happens.
class RecordReader {
 public:
  struct Entry {
    uint16_t type, rclass;
    uint32_t ttl;
    std::span<const uint8_t> rdata;
  };

  RecordReader(std::span<const uint8_t> wire, size_t offset) : wire_(wire), offset_(offset) {}

  bool SkipQuestion() {
    if (dnswire::SkipName(wire_, offset_) != dnswire::DecodeError::kNone) return false;
    if (offset_ + 4 > wire_.size()) return false;
    offset_ += 4;
    return true;
  }

  std::optional<Entry> Next() {
    if (dnswire::SkipName(wire_, offset_) != dnswire::DecodeError::kNone) return std::nullopt;
    if (offset_ + 10 > wire_.size()) return std::nullopt;
    Entry entry;
    entry.type = Read16(wire_, offset_);
    entry.rclass = Read16(wire_, offset_ + 2);
    entry.ttl =
        static_cast<uint32_t>(Read16(wire_, offset_ + 4)) << 16 | Read16(wire_, offset_ + 6);
    uint16_t length = Read16(wire_, offset_ + 8);
    offset_ += 10;
    if (offset_ + length > wire_.size()) return std::nullopt;
    entry.rdata = wire_.subspan(offset_, length);
    offset_ += length;
    return entry;
  }

 private:
  std::span<const uint8_t> wire_;
  size_t offset_;
};

// The header's RCODE extended by the upper bits of the first OPT record, when that record is
// EDNS version 0 (RFC 6891 section 6.1.3). Records that do not parse leave the header's code.
int ExtendedRcode(std::span<const uint8_t> reply, const dnswire::WireHeader& wire_header) {
  int rcode = wire_header.header.rcode;
  RecordReader reader(reply, dnswire::kHeaderSize);
  for (int i = 0; i < wire_header.qdcount; ++i) {
    if (!reader.SkipQuestion()) return rcode;
  }
  for (int i = 0; i < wire_header.ancount + wire_header.nscount; ++i) {
    if (!reader.Next()) return rcode;
  }
  for (int i = 0; i < wire_header.arcount; ++i) {
    std::optional<RecordReader::Entry> entry = reader.Next();
    if (!entry) return rcode;
    if (entry->type != dnswire::kTypeOPT) continue;
    if (((entry->ttl >> 16) & 0xff) != 0) return rcode;
    return static_cast<int>(entry->ttl >> 24) << 4 | rcode;
  }
  return rcode;
}

// Takes every A and AAAA address from the first answer of the asked type on; false when a record
// does not parse.
bool Collect(RecordReader reader, int remaining, uint16_t type, std::vector<Address>& out) {
  bool started = false;
  for (; remaining > 0; --remaining) {
    std::optional<RecordReader::Entry> entry = reader.Next();
    if (!entry) return false;
    started = started || entry->type == type;
    if (!started) continue;
    if (entry->type == kTypeA) {
      if (entry->rdata.size() != 4) return false;
      out.push_back(Address::FromV4(entry->rdata.data()));
    } else if (entry->type == kTypeAAAA) {
      if (entry->rdata.size() != 16) return false;
      out.push_back(Address::FromV6(entry->rdata.data()));
    }
  }
  return true;
}

}  // namespace

std::vector<uint8_t> BuildQuery(const QueryKey& key, bool trust_ad) {
  dnswire::Message message;
  message.header.id = key.id;
  message.header.rd = true;
  message.header.ad = trust_ad;
  message.question.push_back({std::string(key.name), key.type, dnswire::kClassIN});
  dnswire::Record opt;
  opt.name = ".";
  opt.type = dnswire::kTypeOPT;
  opt.rclass = kReplyBufferSize;
  message.additional.push_back(std::move(opt));
  std::vector<uint8_t> wire;
  if (!dnswire::Encode(message, wire)) wire.clear();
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
  return Read16(datagram, offset) == key.type &&
         Read16(datagram, offset + 2) == dnswire::kClassIN && EqualFoldAscii(name, key.name);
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
  int rcode = ExtendedRcode(reply, wire_header);
  if (rcode == dnswire::kRcodeNameError) return fail(ReplyStatus::kNameError);

  RecordReader answers(reply, dnswire::kHeaderSize);
  if (wire_header.qdcount == 1 && !answers.SkipQuestion()) {
    return fail(ReplyStatus::kCannotUnmarshal);
  }
  if (wire_header.ancount > 0 && !RecordReader(answers).Next()) {
    return fail(ReplyStatus::kCannotUnmarshal);
  }
  if (rcode == 0 && !header.aa && !header.ra && wire_header.ancount == 0 &&
      wire_header.arcount == 0) {
    return fail(ReplyStatus::kLameReferral);
  }
  if (rcode != 0) return fail(ReplyStatus::kServerMisbehaving);

  // Find the first answer of the asked type; a record before it that does not parse makes the
  // reply unusable.
  RecordReader scan = answers;
  bool found = false;
  for (int i = 0; i < wire_header.ancount && !found; ++i) {
    std::optional<RecordReader::Entry> entry = scan.Next();
    if (!entry) return fail(ReplyStatus::kCannotUnmarshal);
    found = entry->type == type;
  }
  if (!found) return fail(ReplyStatus::kNoRecord);
  outcome.collection_failed = !Collect(answers, wire_header.ancount, type, outcome.addresses);
  return outcome;
}

}  // namespace stubres
