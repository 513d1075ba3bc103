// The one place that decides what kind of reply a handler sends: its RCODE, its AA bit and
// whether it holds the record, from where the answer's data came and what that source gave.
#pragma once

#include <cstdint>

#include "stubres/resolver.hpp"

namespace dns {

// Where an answer's data came from.
enum class AnswerSource {
  kTable,     // an exact entry of records.type_a
  kWildcard,  // a wildcard entry of records.type_a
  kUpstream,  // the alternate resolver
  kNS,        // records.type_ns, or the default name server
  kServer,    // the daemon itself: a question of a type that it holds no records of
};

struct AnswerForm {
  uint8_t rcode = 0;
  bool authoritative = true;
  bool has_record = true;
};

// `has_data`: the source gave what the record needs (an IPv4 address, a name-server name);
// `failure`: why the upstream gave no address. With data: one record, AA, NOERROR. Without:
// NOERROR, AA, no record (NODATA); NXDOMAIN with AA when the upstream said that the name does
// not exist; SERVFAIL without AA when the upstream could not be asked or its answers used.
AnswerForm FormOf(AnswerSource source, bool has_data,
                  stubres::LookupFailure failure = stubres::LookupFailure::kNone);

// A name that would go upstream and must not (a forwarding loop, or the lookups in flight at
// their bound): SERVFAIL without AA, as for an upstream that could not be asked.
AnswerForm NotForwardedForm();

}  // namespace dns
