// The kind of reply for each source and what it gave.
#include "dns/answer_form.hpp"

#include <gtest/gtest.h>

namespace {

using dns::AnswerSource;
using stubres::LookupFailure;

TEST(FormOf, RecordWithDataElseNoDataNxdomainOrServfail) {
  struct Case {
    AnswerSource source;
    bool has_data;
    LookupFailure failure;
    uint8_t rcode;
    bool authoritative, has_record;
  } cases[] = {
      {AnswerSource::kTable, true, LookupFailure::kNone, 0, true, true},
      {AnswerSource::kWildcard, true, LookupFailure::kNone, 0, true, true},
      {AnswerSource::kUpstream, true, LookupFailure::kNone, 0, true, true},
      {AnswerSource::kNS, true, LookupFailure::kNone, 0, true, true},
      // A value that is not an IPv4 address, an empty name server, a type without records.
      {AnswerSource::kTable, false, LookupFailure::kNone, 0, true, false},
      {AnswerSource::kWildcard, false, LookupFailure::kNone, 0, true, false},
      {AnswerSource::kNS, false, LookupFailure::kNone, 0, true, false},
      {AnswerSource::kServer, false, LookupFailure::kNone, 0, true, false},
      // Upstream: only IPv6 addresses, or none for a name that exists.
      {AnswerSource::kUpstream, false, LookupFailure::kNone, 0, true, false},
      {AnswerSource::kUpstream, false, LookupFailure::kNoAddress, 0, true, false},
      {AnswerSource::kUpstream, false, LookupFailure::kNoSuchHost, 3, true, false},
      {AnswerSource::kUpstream, false, LookupFailure::kTimeout, 2, false, false},
      {AnswerSource::kUpstream, false, LookupFailure::kRefused, 2, false, false},
      {AnswerSource::kUpstream, false, LookupFailure::kMisbehaving, 2, false, false},
      {AnswerSource::kUpstream, false, LookupFailure::kTransport, 2, false, false},
  };
  for (const Case& c : cases) {
    const dns::AnswerForm form = dns::FormOf(c.source, c.has_data, c.failure);
    const auto label = ::testing::Message() << static_cast<int>(c.source) << " " << c.has_data
                                            << " " << static_cast<int>(c.failure);
    EXPECT_EQ(form.rcode, c.rcode) << label;
    EXPECT_EQ(form.authoritative, c.authoritative) << label;
    EXPECT_EQ(form.has_record, c.has_record) << label;
  }
}

// A loop or the bound: the reply of an upstream that could not be asked.
TEST(FormOf, NotForwardedIsServfailWithoutAuthority) {
  const dns::AnswerForm form = dns::NotForwardedForm();
  const dns::AnswerForm unreachable =
      dns::FormOf(AnswerSource::kUpstream, false, LookupFailure::kTransport);
  EXPECT_EQ(form.rcode, 2);
  EXPECT_FALSE(form.authoritative);
  EXPECT_FALSE(form.has_record);
  EXPECT_EQ(form.rcode, unreachable.rcode);
  EXPECT_EQ(form.authoritative, unreachable.authoritative);
}

}  // namespace
