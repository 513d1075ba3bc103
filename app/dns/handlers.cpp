// The answering handlers: A and ANY questions get an A answer, NS questions an NS answer, and
// questions of every other type a reply without records. What kind of reply each sends is
// FormOf's to say.
#include "dns/answer_form.hpp"
#include "dns/dns.hpp"
#include "dns/ipv4.hpp"
#include "dns/lookup.hpp"
#include "dns/reply_frame.hpp"
#include "helper/helper.hpp"

namespace dns {
namespace {

using Clock = std::chrono::steady_clock;

// The A answer for `trimmed` (the question name through FtoD) carrying `ipv4` when there is
// one; without one the reply holds no record.
boost::asio::awaitable<void> AnswerA(dnsserver::ResponseWriter& w, const dnswire::Message& request,
                                     Clock::time_point start, std::string_view trimmed,
                                     std::optional<std::array<uint8_t, 4>> ipv4,
                                     AnswerSource source, stubres::LookupFailure failure) {
  dnswire::SingleAnswer answer =
      NewAnswer(request, dnswire::kTypeA, FormOf(source, ipv4.has_value(), failure));
  if (ipv4) answer.rdata = *ipv4;
  (void)co_await SendWithLine(w, answer, start, trimmed);  // a failed send is not retried
}

// A name the table lacks, answered with the address the upstream gives. Only this small frame
// waits with the lookup; the reply and its record are built once it is done.
boost::asio::awaitable<void> AnswerFromUpstream(const Resolver& resolver,
                                                dnsserver::ResponseWriter& w,
                                                const dnswire::Message& request,
                                                Clock::time_point start, std::string_view name) {
  const stubres::LookupResult result = co_await resolver.Lookup(std::string(name));
  PrintLookupFailure(result);
  co_await AnswerA(w, request, start, name, PickAddress(result), AnswerSource::kUpstream,
                   result.failure);
}

}  // namespace

boost::asio::awaitable<void> DNS::HandleTypeNS(dnsserver::ResponseWriter& w,
                                               const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view trimmed = helper::FtoD(request.question.front().name);
  const std::string_view host = NameServerFor(Records.TypeNS, trimmed);  // lives as the DNS does
  dnswire::SingleAnswer answer =
      NewAnswer(request, dnswire::kTypeNS, FormOf(AnswerSource::kNS, !host.empty()));
  answer.rdata_name = host;
  (void)co_await SendWithLine(w, answer, start, trimmed);  // a failed send is not retried
}

// Not a coroutine: it picks the task that answers, so a table answer costs one frame and a
// query that waits on the upstream holds as little as it can.
boost::asio::awaitable<void> DNS::HandleTypeA(dnsserver::ResponseWriter& w,
                                              const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view name = helper::FtoD(request.question.front().name);
  if (auto entry = FindTypeA(Records.TypeA, name)) {
    // The value's address was read when the table was made.
    return AnswerA(w, request, start, name, entry->value->ipv4,
                   entry->wildcard ? AnswerSource::kWildcard : AnswerSource::kTable,
                   stubres::LookupFailure::kNone);
  }
  return AnswerFromUpstream(Resolver, w, request, start, name);
}

boost::asio::awaitable<void> DNS::HandleOtherType(dnsserver::ResponseWriter& w,
                                                  const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view trimmed = helper::FtoD(request.question.front().name);
  const dnswire::SingleAnswer answer =
      NewAnswer(request, request.question.front().type, FormOf(AnswerSource::kServer, false));
  (void)co_await SendWithLine(w, answer, start, trimmed);  // a failed send is not retried
}

}  // namespace dns
