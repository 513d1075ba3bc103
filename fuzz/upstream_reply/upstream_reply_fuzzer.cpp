// Upstream datagrams through the checks a reply passes: acceptability, classification and
// address collection, for both record types.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dnswire/big_endian.hpp"
#include "exchange_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A longer datagram is cut to the receive buffer, as the socket read does.
  std::span<const uint8_t> datagram(data, std::min(size, stubres::kReplyBufferSize));
  uint16_t id = datagram.size() >= 2 ? dnswire::Get16(datagram, 0) : 0;
  for (uint16_t type : {uint16_t{1}, uint16_t{28}}) {
    stubres::QueryKey key{id, type, "www.example.com."};
    bool acceptable = stubres::IsAcceptable(datagram, key);
    stubres::ReplyOutcome outcome = stubres::ExamineReply(datagram, type);
    if (outcome.status != stubres::ReplyStatus::kSuccess && !outcome.addresses.empty())
      __builtin_trap();
    for (const stubres::Address& address : outcome.addresses) {
      if (stubres::AddressText(address).empty()) __builtin_trap();
    }
    // Examining only an acceptable datagram gives what the two steps give.
    std::optional<stubres::ReplyOutcome> examined = stubres::ExamineIfAcceptable(datagram, key);
    if (examined.has_value() != acceptable) __builtin_trap();
    if (examined &&
        (examined->status != outcome.status || examined->addresses != outcome.addresses ||
         examined->truncated != outcome.truncated ||
         examined->collection_failed != outcome.collection_failed)) {
      __builtin_trap();
    }
  }
  return 0;
}
