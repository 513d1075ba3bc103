// Message encoding without name compression: every name is written in full.
#include <limits>

#include "wire_io.hpp"

namespace dnswire {

namespace {

using internal::Put16;
using internal::Put32;

// Appends the header, the questions and the three record sections to one buffer in a single pass.
// The helpers return false at the first name, count or data length that does not fit, leaving
// partial bytes behind, and Encode then clears them. Section counts and RDLENGTH are both 16-bit
// fields, so they share this limit.
constexpr size_t kMaxCount = std::numeric_limits<uint16_t>::max();

// An upper bound of the encoded size, so the output grows once: a name's wire form is at most
// one byte longer than its text.
size_t EncodedSizeBound(const Message& message) {
  size_t size = kHeaderSize;
  // "example." is 8 characters and 9 bytes on the wire: a length byte, 7 letters and the root's
  // zero byte. The 4 is type and class.
  for (const Question& question : message.question) size += question.name.size() + 1 + 4;
  for (const auto* section : {&message.answer, &message.authority, &message.additional}) {
    for (const Record& record : *section) {
      size += record.name.size() + 1 + 10;
      size += record.rdata_name ? record.rdata_name->size() + 1 : record.rdata.size();
    }
  }
  return size;
}

bool AppendHeader(const Message& message, std::vector<uint8_t>& out) {
  // Must keep the order in which AppendSections writes the sections.
  const size_t counts[] = {message.question.size(), message.answer.size(), message.authority.size(),
                           message.additional.size()};
  Put16(message.header.id, out);
  Put16(internal::PackFlags(message.header), out);
  for (size_t count : counts) {
    // Without this check the cast would write 65536 entries as 0.
    if (count > kMaxCount) return false;
    Put16(static_cast<uint16_t>(count), out);
  }
  return true;
}

bool AppendRecord(const Record& record, std::vector<uint8_t>& out) {
  if (!AppendName(record.name, out)) return false;
  Put16(record.type, out);
  Put16(record.rclass, out);
  Put32(record.ttl, out);
  // An index, so it stays valid when the vector reallocates. The length is filled in last because
  // a name's wire size is known only once it is encoded.
  const size_t length_at = out.size();
  Put16(0, out);
  if (record.rdata_name) {
    if (!AppendName(*record.rdata_name, out)) return false;
  } else {
    out.insert(out.end(), record.rdata.begin(), record.rdata.end());
  }
  // The 2 is the length field itself: with length_at 40 and the target "a.", out ends at 45,
  // giving 3.
  const size_t rdlength = out.size() - length_at - 2;
  if (rdlength > kMaxCount) return false;
  internal::Set16(static_cast<uint16_t>(rdlength), out, length_at);
  return true;
}

bool AppendSections(const Message& message, std::vector<uint8_t>& out) {
  for (const Question& question : message.question) {
    if (!AppendName(question.name, out)) return false;
    Put16(question.type, out);
    Put16(question.qclass, out);
  }
  for (const auto* section : {&message.answer, &message.authority, &message.additional}) {
    for (const Record& record : *section) {
      if (!AppendRecord(record, out)) return false;
    }
  }
  return true;
}

}  // namespace

bool Encode(const Message& message, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(EncodedSizeBound(message));
  if (AppendHeader(message, out) && AppendSections(message, out)) return true;
  out.clear();
  return false;
}

}  // namespace dnswire
