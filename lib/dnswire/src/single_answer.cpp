#include "dnswire/single_answer.hpp"

#include <cstring>

#include "wire_io.hpp"

namespace dnswire {
namespace {

using internal::Put16;
using internal::Put32;

constexpr size_t kRecordFixedSize = 10;  // TYPE, CLASS, TTL, RDLENGTH

}  // namespace

bool EncodeSingleAnswer(const SingleAnswer& answer, std::vector<uint8_t>& out) {
  const Question& question = *answer.question;
  out.clear();
  // A name's wire form is at most one byte longer than its text; so one reservation does.
  const size_t name_bound = question.name.size() + 1;
  const size_t rdata_bound =
      answer.rdata_name ? answer.rdata_name->size() + 1 : answer.rdata.size();
  out.reserve(kHeaderSize + 2 * name_bound + 4 + kRecordFixedSize + rdata_bound);
  Put16(answer.header.id, out);
  Put16(internal::PackFlags(answer.header), out);
  for (uint16_t count : {1, 1, 0, 0}) Put16(count, out);
  if (!AppendName(question.name, out)) {
    out.clear();
    return false;
  }
  const size_t name_size = out.size() - kHeaderSize;
  Put16(question.type, out);
  Put16(question.qclass, out);
  // The owner is the question's name: its wire bytes again, from where the question holds them.
  const size_t owner_at = out.size();
  out.resize(owner_at + name_size);
  std::memcpy(out.data() + owner_at, out.data() + kHeaderSize, name_size);
  Put16(answer.type, out);
  Put16(answer.rclass, out);
  Put32(answer.ttl, out);
  const size_t length_at = out.size();
  Put16(0, out);
  if (answer.rdata_name) {
    if (!AppendName(*answer.rdata_name, out)) {
      out.clear();
      return false;
    }
  } else {
    out.insert(out.end(), answer.rdata.begin(), answer.rdata.end());
  }
  // Both names are at most 255 bytes and a span's RDATA is the caller's; RDLENGTH is 16 bits.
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
  out.authority.clear();
  out.additional.clear();
}

}  // namespace dnswire
