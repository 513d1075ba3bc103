/*
 * Maps an answer's source and lookup result to the reply's code and flags; data, once present,
 * outranks any failure.
 */
#include "dns/answer_form.hpp"

#include "dnswire/message.hpp"

namespace dns {
namespace {

constexpr AnswerForm kServerFailure{dnswire::kRcodeServFail, false, false};

}  // namespace

AnswerForm FormOf(AnswerSource source, bool has_data, stubres::LookupFailure failure) {
  if (has_data) return {};
  constexpr AnswerForm kNoData{dnswire::kRcodeSuccess, true, false};
  // For other sources `failure` is ignored, so they never yield NXDOMAIN or SERVFAIL.
  if (source != AnswerSource::kUpstream) return kNoData;
  switch (failure) {
    case stubres::LookupFailure::kNone:
    case stubres::LookupFailure::kNoAddress:
      return kNoData;
    case stubres::LookupFailure::kNoSuchHost:
      return {dnswire::kRcodeNameError, true, false};
    // Failures not named above, such as a timeout, land here.
    default:
      return kServerFailure;
  }
}

AnswerForm NotForwardedForm() { return kServerFailure; }

}  // namespace dns
