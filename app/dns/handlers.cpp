// The answering handlers: A and ANY questions get an A answer, NS questions an NS answer, and
// questions of every other type a reply without records. What kind of reply each sends is
// FormOf's to say.
#include "dns/answer_form.hpp"
#include "dns/dns.hpp"
#include "dns/ipv4.hpp"
#include "dns/lookup.hpp"
#include "dns/reply_frame.hpp"
#include "dns/stats.hpp"
#include "helper/helper.hpp"

namespace dns {
namespace {

using Clock = std::chrono::steady_clock;

// One finished lookup, on the thread that resumed with its result.
void CountLookup(stubres::LookupFailure failure, Clock::duration took) {
  stats::Block& mine = stats::Mine();
  mine.lookups_finished.Add();
  mine.lookup_durations.Observe(took);
  switch (failure) {
    case stubres::LookupFailure::kNone:
    case stubres::LookupFailure::kNoAddress:
      return;
    case stubres::LookupFailure::kNoSuchHost:
      return mine.failures[stats::kNoSuchHost].Add();
    case stubres::LookupFailure::kTimeout:
      return mine.failures[stats::kTimeout].Add();
    case stubres::LookupFailure::kRefused:
      return mine.failures[stats::kRefused].Add();
    case stubres::LookupFailure::kMisbehaving:
      return mine.failures[stats::kMisbehaving].Add();
    case stubres::LookupFailure::kTransport:
      return mine.failures[stats::kTransport].Add();
  }
}

// The A answer for `trimmed` (the question name through FtoD) carrying `ipv4` when there is
// one; without one the reply holds no record.
boost::asio::awaitable<void> AnswerA(dnsserver::ResponseWriter& w, const dnswire::Message& request,
                                     Clock::time_point start, std::string_view trimmed,
                                     std::optional<std::array<uint8_t, 4>> ipv4,
                                     AnswerSource source, stubres::LookupFailure failure) {
  dnswire::SingleAnswer answer =
      NewAnswer(request, dnswire::kTypeA, FormOf(source, ipv4.has_value(), failure));
  if (ipv4) answer.rdata = *ipv4;
  (void)co_await SendWithLine(w, answer, start, trimmed, source);  // a failed send is not retried
}

// A name the table lacks, answered with the address the upstream gives. Only this small frame
// waits with the lookup, holding its place among those in flight; the reply and its record are
// built once it is done. It holds its own share of the resolver, which a reload may replace
// meanwhile.
boost::asio::awaitable<void> AnswerFromUpstream(Resolver resolver, dnsserver::ResponseWriter& w,
                                                const dnswire::Message& request,
                                                Clock::time_point start, std::string_view name,
                                                LookupPlaces::Place /*held to the end*/) {
  const bool counted = stats::Enabled();
  const Clock::time_point asked = counted ? Clock::now() : Clock::time_point();
  if (counted) stats::Mine().lookups_started.Add();
  const stubres::LookupResult result = co_await resolver.Lookup(std::string(name));
  if (counted) CountLookup(result.failure, Clock::now() - asked);
  PrintLookupFailure(result);
  co_await AnswerA(w, request, start, name, PickAddress(result), AnswerSource::kUpstream,
                   result.failure);
}

// A name that would go upstream and must not, answered at once; counted as an upstream answer
// and an upstream failure for `why`.
boost::asio::awaitable<void> AnswerNotForwarded(dnsserver::ResponseWriter& w,
                                                const dnswire::Message& request,
                                                Clock::time_point start, std::string_view trimmed,
                                                Refusal why) {
  if (stats::Enabled()) {
    stats::Mine().failures[why == Refusal::kLoop ? stats::kLoop : stats::kLimit].Add();
  }
  const dnswire::SingleAnswer answer = NewAnswer(request, dnswire::kTypeA, NotForwardedForm());
  (void)co_await SendWithLine(w, answer, start, trimmed, AnswerSource::kUpstream);  // not retried
}

}  // namespace

boost::asio::awaitable<void> DNS::HandleTypeNS(dnsserver::ResponseWriter& w,
                                               const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view trimmed = helper::FtoD(request.question.front().name);
  // Encoded before the send's first wait, while the answers it points into are in effect.
  const std::string_view host = NameServerFor(Now().Records.TypeNS, trimmed);
  dnswire::SingleAnswer answer =
      NewAnswer(request, dnswire::kTypeNS, FormOf(AnswerSource::kNS, !host.empty()));
  answer.rdata_name = host;
  (void)co_await SendWithLine(w, answer, start, trimmed, AnswerSource::kNS);  // not retried
}

// Not a coroutine: it picks the task that answers, so a table answer costs one frame and a
// query that waits on the upstream holds as little as it can.
boost::asio::awaitable<void> DNS::HandleTypeA(dnsserver::ResponseWriter& w,
                                              const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view name = helper::FtoD(request.question.front().name);
  const Answers& now = Now();
  if (auto entry = FindTypeA(now.Records.TypeA, name)) {
    // The value's address, read when the table was made, is copied into the task: a reload
    // may replace these answers while it waits.
    return AnswerA(w, request, start, name, entry->value->ipv4,
                   entry->wildcard ? AnswerSource::kWildcard : AnswerSource::kTable,
                   stubres::LookupFailure::kNone);
  }
  LookupPlaces::Place place;
  if (const std::optional<Refusal> why = Refuse(now.Loops, *Places, w, place)) {
    return AnswerNotForwarded(w, request, start, name, *why);
  }
  return AnswerFromUpstream(now.Resolver, w, request, start, name, std::move(place));
}

boost::asio::awaitable<void> DNS::HandleOtherType(dnsserver::ResponseWriter& w,
                                                  const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view trimmed = helper::FtoD(request.question.front().name);
  const dnswire::SingleAnswer answer =
      NewAnswer(request, request.question.front().type, FormOf(AnswerSource::kServer, false));
  (void)co_await SendWithLine(w, answer, start, trimmed, AnswerSource::kServer);  // not retried
}

}  // namespace dns
