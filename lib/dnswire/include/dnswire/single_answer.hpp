// The reply a table answer is: the request's one question repeated and answered by one record
// owned by the question's name, or by no record at all (a NODATA, NXDOMAIN or SERVFAIL reply). Encoded straight from the request's parts, without building a
// Message: the question's name is turned into wire form once and its bytes reused for the owner.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "dnswire/message.hpp"

namespace dnswire {

struct SingleAnswer {
  Header header;
  const Question* question = nullptr;  // never null; it must outlive the answer
  uint16_t type = 0;
  uint16_t rclass = 0;
  uint32_t ttl = 0;
  // RDATA as is, unless rdata_name is set: then that name text, encoded as a name.
  std::span<const uint8_t> rdata;
  std::optional<std::string_view> rdata_name;
  // False: the answer section is empty and the record's fields are not written.
  bool has_record = true;
};

// The bytes Encode gives for the message that AssignMessage builds from `answer`. False (and
// `out` cleared) when a name cannot be encoded. `question_name`, when not empty, is the wire form
// of the question's name as the request carried it (see WrittenQuestionName), copied in place of
// encoding the text again: a name written in full decodes to a text that encodes back to the
// same bytes.
bool EncodeSingleAnswer(const SingleAnswer& answer, std::vector<uint8_t>& out,
                        std::span<const uint8_t> question_name = {});

// The first question's name in `message` when it is written in full, without a pointer and
// within the limits of a name; else empty.
std::span<const uint8_t> WrittenQuestionName(std::span<const uint8_t> message);

// The same reply as a message in `out`, its sections replaced (their storage reused).
void AssignMessage(const SingleAnswer& answer, Message& out);

}  // namespace dnswire
