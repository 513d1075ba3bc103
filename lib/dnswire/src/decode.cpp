// Message body decoding: questions, then the three record sections. Every entry is decoded
// into a local value and moved into its section only once whole, so a failure leaves the
// section holding just the entries before it.
#include "dnswire/spares.hpp"
#include "wire_io.hpp"

namespace dnswire {

namespace {

constexpr size_t kRecordFixedSize = 10;  // TYPE, CLASS, TTL, RDLENGTH

// Reads one 16-bit field unless the message ends first; `ended` tells which.
DecodeError ReadOptional16(std::span<const uint8_t> wire, size_t& offset, uint16_t& value,
                           bool& ended) {
  ended = offset == wire.size();
  if (ended) return DecodeError::kNone;
  if (wire.size() - offset < 2) return DecodeError::kTruncated;
  value = Get16(wire, offset);
  offset += 2;
  return DecodeError::kNone;
}

// The name that begins an entry, or only a step over it.
DecodeError ReadOwner(std::span<const uint8_t> wire, size_t& offset, std::string& name,
                      const DecodeOptions& options) {
  if (!options.fields_only) return ReadName(wire, offset, name);
  name.clear();
  return SkipName(wire, offset);
}

// Leniently a question may end after its name (type and class 0) or after its type (class 0);
// strictly it needs both.
DecodeError ReadQuestion(std::span<const uint8_t> wire, size_t& offset, Question& question,
                         const DecodeOptions& options) {
  DecodeError error = DecodeError::kNone;
  if (options.fields_only) {
    question.name.clear();
    question.wire_name.clear();
    error = SkipName(wire, offset);
  } else {
    error = ReadName(wire, offset, question.name, question.wire_name);
  }
  if (error != DecodeError::kNone) return error;
  if (options.strict) {
    if (wire.size() - offset < 4) return DecodeError::kTruncated;
    question.type = Get16(wire, offset);
    question.qclass = Get16(wire, offset + 2);
    offset += 4;
    return DecodeError::kNone;
  }
  bool ended = false;
  error = ReadOptional16(wire, offset, question.type, ended);
  if (error != DecodeError::kNone || ended) return error;
  return ReadOptional16(wire, offset, question.qclass, ended);
}

// The fixed fields and the data of the record whose owner name ends at `offset`.
DecodeError ReadFields(std::span<const uint8_t> wire, size_t& offset, RecordFields& fields) {
  if (wire.size() - offset < kRecordFixedSize) return DecodeError::kTruncated;
  fields.type = Get16(wire, offset);
  fields.rclass = Get16(wire, offset + 2);
  fields.ttl = Get32(wire, offset + 4);
  const uint16_t rdlength = Get16(wire, offset + 8);
  offset += kRecordFixedSize;
  if (wire.size() - offset < rdlength) return DecodeError::kTruncated;
  fields.rdata = wire.subspan(offset, rdlength);
  offset += rdlength;
  return DecodeError::kNone;
}

DecodeError ReadRecord(std::span<const uint8_t> wire, size_t& offset, Record& record,
                       const DecodeOptions& options) {
  DecodeError error = ReadOwner(wire, offset, record.name, options);
  if (error != DecodeError::kNone) return error;
  RecordFields fields;
  error = ReadFields(wire, offset, fields);
  if (error != DecodeError::kNone) return error;
  record.type = fields.type;
  record.rclass = fields.rclass;
  record.ttl = fields.ttl;
  if (options.fields_only) {
    record.rdata.assign(fields.rdata.begin(), fields.rdata.end());
    return DecodeError::kNone;
  }
  return internal::ReadRdata(wire, offset - fields.rdata.size(),
                             static_cast<uint16_t>(fields.rdata.size()), record.type, record.rdata);
}

// What the end of the message before the last announced entry means.
DecodeError Ended(const DecodeOptions& options) {
  return options.strict ? DecodeError::kMissingRecords : DecodeError::kNone;
}

DecodeError ReadSection(std::span<const uint8_t> wire, size_t& offset, uint16_t count,
                        std::vector<Record>& section, const DecodeOptions& options) {
  for (uint16_t i = 0; i < count; ++i) {
    if (offset == wire.size()) return Ended(options);
    Record record = TakeRecord();  // a spare's buffers, if this thread has one
    const DecodeError error = ReadRecord(wire, offset, record, options);
    if (error != DecodeError::kNone) return error;
    section.push_back(std::move(record));
  }
  return DecodeError::kNone;
}

}  // namespace

DecodeError SkipRecord(std::span<const uint8_t> wire, size_t& offset, RecordFields& record) {
  const DecodeError error = SkipName(wire, offset);
  return error != DecodeError::kNone ? error : ReadFields(wire, offset, record);
}

DecodeError DecodeBody(std::span<const uint8_t> wire, const WireHeader& wire_header, Message& out,
                       const DecodeOptions& options) {
  out.header = wire_header.header;
  out.question.clear();
  out.answer.clear();
  out.authority.clear();
  out.additional.clear();
  if (wire.size() < kHeaderSize) return DecodeError::kShortHeader;
  // Label and pointer positions are kept in 16 bits, as compression pointers are.
  if (wire.size() > kMaxMessageSize) return DecodeError::kTooLong;
  size_t offset = kHeaderSize;
  for (uint16_t i = 0; i < wire_header.qdcount; ++i) {
    if (offset == wire.size()) return Ended(options);
    Question question = TakeQuestion();
    const DecodeError error = ReadQuestion(wire, offset, question, options);
    if (error != DecodeError::kNone) return error;
    out.question.push_back(std::move(question));
  }
  DecodeError error = ReadSection(wire, offset, wire_header.ancount, out.answer, options);
  if (error == DecodeError::kNone) {
    error = ReadSection(wire, offset, wire_header.nscount, out.authority, options);
  }
  if (error == DecodeError::kNone) {
    error = ReadSection(wire, offset, wire_header.arcount, out.additional, options);
  }
  if (error == DecodeError::kNone && options.strict && offset != wire.size()) {
    return DecodeError::kTrailingBytes;
  }
  return error;
}

DecodeError Decode(std::span<const uint8_t> wire, Message& out, const DecodeOptions& options) {
  WireHeader wire_header;
  if (!DecodeHeader(wire, wire_header)) {
    out = Message{};
    return DecodeError::kShortHeader;
  }
  return DecodeBody(wire, wire_header, out, options);
}

}  // namespace dnswire
