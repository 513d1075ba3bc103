// The two answering handlers. Each answers any question it receives with one record of its own
// type, authoritative, RCODE 0.
#include "dns/dns.hpp"
#include "dns/ipv4.hpp"
#include "dns/lookup.hpp"
#include "dns/reply_frame.hpp"
#include "helper/helper.hpp"

namespace dns {
namespace {

using Clock = std::chrono::steady_clock;

// The A answer for `trimmed` (the question name through FtoD) carrying `address`; RDATA stays
// empty unless it is an IPv4 address.
boost::asio::awaitable<void> AnswerA(dnsserver::ResponseWriter& w, const dnswire::Message& request,
                                     Clock::time_point start, std::string_view trimmed,
                                     std::string_view address) {
  dnswire::SingleAnswer answer = NewAnswer(request, dnswire::kTypeA);
  const std::optional<std::array<uint8_t, 4>> ipv4 = ParseIPv4(address);
  if (ipv4) answer.rdata = *ipv4;
  (void)co_await SendWithLine(w, answer, start, trimmed);  // a failed send is not retried
}

// A name the table lacks, answered with the address the upstream gives. Only this small frame
// waits with the lookup, holding its place among those in flight; the reply and its record are
// built once it is done.
boost::asio::awaitable<void> AnswerFromUpstream(const Resolver& resolver,
                                                dnsserver::ResponseWriter& w,
                                                const dnswire::Message& request,
                                                Clock::time_point start, std::string_view name,
                                                ForwardGate::Place /*held to the end*/) {
  const std::string address = PickAddress(co_await resolver.Lookup(std::string(name)));
  co_await AnswerA(w, request, start, name, address);
}

// A name that must not go upstream: SERVFAIL, not authoritative, no record.
boost::asio::awaitable<void> AnswerRefused(dnsserver::ResponseWriter& w,
                                           const dnswire::Message& request,
                                           Clock::time_point start, std::string_view trimmed) {
  dnswire::SingleAnswer answer = NewAnswer(request, dnswire::kTypeA);
  answer.header.aa = false;
  answer.header.rcode = dnswire::kRcodeServFail;
  answer.has_record = false;
  (void)co_await SendWithLine(w, answer, start, trimmed);  // a failed send is not retried
}

}  // namespace

boost::asio::awaitable<void> DNS::HandleTypeNS(dnsserver::ResponseWriter& w,
                                               const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view trimmed = helper::FtoD(request.question.front().name);
  dnswire::SingleAnswer answer = NewAnswer(request, dnswire::kTypeNS);
  answer.rdata_name = NameServerFor(Records.TypeNS, trimmed);  // lives as long as the DNS
  (void)co_await SendWithLine(w, answer, start, trimmed);      // a failed send is not retried
}

// Not a coroutine: it picks the task that answers, so a table answer costs one frame and a
// query that waits on the upstream holds as little as it can.
boost::asio::awaitable<void> DNS::HandleTypeA(dnsserver::ResponseWriter& w,
                                              const dnswire::Message& request) const {
  const Clock::time_point start = Clock::now();
  const std::string_view name = helper::FtoD(request.question.front().name);
  if (auto entry = FindTypeA(Records.TypeA, name)) {
    // Table values live as long as the DNS, so the task may hold views of them.
    return AnswerA(w, request, start, name, *entry->value);
  }
  ForwardGate::Place place;
  if (Gate->Refuse(w, place)) return AnswerRefused(w, request, start, name);
  return AnswerFromUpstream(Resolver, w, request, start, name, std::move(place));
}

}  // namespace dns
