// Reply messages for the resolver tests, built through the message encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dnswire/message.hpp"

namespace stubres::testing {

inline dnswire::Record AddressRecord(std::string name, std::vector<uint8_t> rdata) {
  dnswire::Record record;
  record.name = std::move(name);
  record.type = rdata.size() == 16 ? dnswire::kTypeAAAA : dnswire::kTypeA;
  record.rclass = dnswire::kClassIN;
  record.ttl = 60;
  record.rdata = std::move(rdata);
  return record;
}

inline dnswire::Record CnameRecord(std::string name, std::string target) {
  dnswire::Record record;
  record.name = std::move(name);
  record.type = dnswire::kTypeCNAME;
  record.rclass = dnswire::kClassIN;
  record.rdata_name = std::move(target);
  return record;
}

// An OPT record carrying the upper RCODE bits and the EDNS version.
inline dnswire::Record OptRecord(uint8_t extended_rcode, uint8_t version) {
  dnswire::Record record;
  record.name = ".";
  record.type = dnswire::kTypeOPT;
  record.rclass = 1232;
  record.ttl = static_cast<uint32_t>(extended_rcode) << 24 | static_cast<uint32_t>(version) << 16;
  return record;
}

// A reply to the question (`name`, `type`) with ID `id`, QR and RA set.
inline dnswire::Message Reply(uint16_t id, std::string name, uint16_t type) {
  dnswire::Message message;
  message.header.id = id;
  message.header.qr = true;
  message.header.rd = true;
  message.header.ra = true;
  message.question.push_back({std::move(name), type, dnswire::kClassIN});
  return message;
}

inline std::vector<uint8_t> Wire(const dnswire::Message& message) {
  std::vector<uint8_t> wire;
  dnswire::Encode(message, wire);
  return wire;
}

}  // namespace stubres::testing
