// The reply a table answer is: the request's one question repeated and answered by one record
// owned by the question's name, or by no record at all (a NODATA, NXDOMAIN or SERVFAIL reply).
// Encoded straight from the request's parts, without building a Message: the question's name is
// written once, from its wire form when it has one, and its bytes reused for the owner.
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
// `out` cleared) when a name cannot be encoded. The question's `wire_name`, when not empty, is
// copied in place of encoding its text again: a decoded name's text encodes back to the same
// bytes.
bool EncodeSingleAnswer(const SingleAnswer& answer, std::vector<uint8_t>& out);

// The same reply as a message in `out`, its sections replaced (their storage reused).
void AssignMessage(const SingleAnswer& answer, Message& out);

}  // namespace dnswire
