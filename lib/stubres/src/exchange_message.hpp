// The query message of one try and the examination of the datagrams that come back: which are
// replies to it, how a reply is classified, and the addresses it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stubres/address.hpp"

namespace stubres {

inline constexpr size_t kReplyBufferSize = 1232;  // also the UDP payload size the OPT record offers

struct QueryKey {
  uint16_t id = 0;
  uint16_t type = 0;      // 1 (A) or 28 (AAAA)
  std::string_view name;  // absolute candidate name
};

// The query message: RD set, AD only when `trust_ad`, one OPT record. Empty when the name cannot
// be encoded.
std::vector<uint8_t> BuildQuery(const QueryKey& key, bool trust_ad);

// A reply to the query: header and first question parse, QR set, same ID, and the first question
// has the query's type, class IN and name (letters compared without case).
bool IsAcceptable(std::span<const uint8_t> datagram, const QueryKey& key);

enum class ReplyStatus {
  kSuccess,
  kInvalid,          // a second question
  kNameError,        // RCODE 3: ends the query
  kCannotUnmarshal,  // the answer records cannot be parsed
  kLameReferral,
  kServerMisbehaving,
  kNoRecord,  // no answer of the asked type: ends the query
};
std::string_view ReplyStatusText(ReplyStatus status);  // "" for kSuccess
bool EndsQuery(ReplyStatus status);

struct ReplyOutcome {
  ReplyStatus status = ReplyStatus::kSuccess;
  bool truncated = false;
  std::vector<Address> addresses;  // only for kSuccess
  bool collection_failed = false;  // a record after the first answer of the type did not parse
};

// Classifies an acceptable reply to a query of `type` and, on success, collects its addresses.
ReplyOutcome ExamineReply(std::span<const uint8_t> reply, uint16_t type);

// ExamineReply for a datagram that IsAcceptable takes, nothing for one that it does not; the
// header and the first question are read once for both.
std::optional<ReplyOutcome> ExamineIfAcceptable(std::span<const uint8_t> datagram,
                                                const QueryKey& key);

}  // namespace stubres
