#include "dnswire/single_answer.hpp"

#include <cstring>

#include "wire_io.hpp"

namespace dnswire {
namespace {

constexpr size_t kRecordFixedSize = 10;  // TYPE, CLASS, TTL, RDLENGTH

}  // namespace

bool EncodeSingleAnswer(const SingleAnswer& answer, std::vector<uint8_t>& out) {
  const Question& question = *answer.question;
  const std::vector<uint8_t>& question_name = question.wire_name;
  // A name's wire form is at most one byte longer than its text; so one reservation does (and
  // a reused buffer has the room already).
  const size_t name_bound = question.name.size() + 1;
  const size_t rdata_bound =
      answer.rdata_name ? answer.rdata_name->size() + 1 : answer.rdata.size();
  out.reserve(kHeaderSize + 2 * name_bound + 4 + kRecordFixedSize + rdata_bound);
  out.resize(kHeaderSize);
  uint8_t* at = Store16(answer.header.id, out.data());
  at = Store16(internal::PackFlags(answer.header), at);
  const uint16_t answers = answer.has_record ? 1 : 0;
  for (uint16_t count : {uint16_t{1}, answers, uint16_t{0}, uint16_t{0}}) at = Store16(count, at);
  if (!question_name.empty()) {
    out.insert(out.end(), question_name.begin(), question_name.end());
  } else if (!AppendName(question.name, out)) {
    out.clear();
    return false;
  }
  // From here on every size is known, but that of an RDATA name.
  const size_t name_size = out.size() - kHeaderSize;
  const size_t rest_at = out.size();
  if (!answer.has_record) {
    out.resize(rest_at + 4);
    Store16(question.qclass, Store16(question.type, out.data() + rest_at));
    return true;
  }
  const size_t rdata_size = answer.rdata_name ? 0 : answer.rdata.size();
  out.resize(rest_at + 4 + name_size + kRecordFixedSize + rdata_size);
  at = Store16(question.type, out.data() + rest_at);
  at = Store16(question.qclass, at);
  // The owner is the question's name: its wire bytes again.
  std::memcpy(at, out.data() + kHeaderSize, name_size);
  at = Store16(answer.type, at + name_size);
  at = Store16(answer.rclass, at);
  at = Store32(answer.ttl, at);
  const size_t length_at = static_cast<size_t>(at - out.data());
  if (answer.rdata_name) {
    if (!AppendName(*answer.rdata_name, out)) {
      out.clear();
      return false;
    }
  } else if (rdata_size != 0) {
    std::memcpy(at + 2, answer.rdata.data(), rdata_size);
  }
  const size_t rdlength = out.size() - length_at - 2;
  if (rdlength > 0xFFFF) {
    out.clear();
    return false;
  }
  internal::Set16(static_cast<uint16_t>(rdlength), out, length_at);
  return true;
}

void AssignMessage(const SingleAnswer& answer, Message& out) {
  out.header = answer.header;
  out.question.resize(1);
  out.question.front() = *answer.question;
  out.authority.clear();
  out.additional.clear();
  if (!answer.has_record) {
    out.answer.clear();
    return;
  }
  out.answer.resize(1);
  Record& record = out.answer.front();
  record.name = answer.question->name;
  record.type = answer.type;
  record.rclass = answer.rclass;
  record.ttl = answer.ttl;
  record.rdata.assign(answer.rdata.begin(), answer.rdata.end());
  if (answer.rdata_name) {
    record.rdata_name.emplace(*answer.rdata_name);
  } else {
    record.rdata_name.reset();
  }
}

}  // namespace dnswire
