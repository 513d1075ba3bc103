/*
 * Builds a one-record reply from a request, then counts it, prints its line and hands it to the
 * writer. NewAnswer gives a value that still points into the request, and SendWithLine takes the
 * RCODE for the counters from that value. The counters change only with the statistics on; the
 * line is printed either way.
 */
#include "dns/reply_frame.hpp"

#include <string>

#include "dns/stats.hpp"
#include "dnsserver/reply.hpp"
#include "helper/helper.hpp"

namespace dns {

// SendWithLine casts one enum to the other to pick a counter, so numbers that drift apart stop the
// build here.
static_assert(static_cast<int>(AnswerSource::kTable) == stats::kTable &&
                  static_cast<int>(AnswerSource::kWildcard) == stats::kWildcard &&
                  static_cast<int>(AnswerSource::kUpstream) == stats::kUpstream &&
                  static_cast<int>(AnswerSource::kNS) == stats::kNs &&
                  static_cast<int>(AnswerSource::kServer) == stats::kServer,
              "the statistics count answers by their source's number");

dnswire::SingleAnswer NewAnswer(const dnswire::Message& request, uint16_t type,
                                const AnswerForm& form) {
  dnswire::SingleAnswer answer;
  answer.header.aa = form.authoritative;
  dnsserver::DeriveReplyHeader(answer.header, request.header);
  answer.header.rcode = form.rcode;
  answer.has_record = form.has_record;
  answer.question = &request.question.front();
  answer.type = type;
  answer.rclass = dnswire::kClassIN;
  answer.ttl = kAnswerTTL;
  return answer;
}

boost::asio::awaitable<boost::system::error_code> SendWithLine(
    dnsserver::ResponseWriter& w, const dnswire::SingleAnswer& answer,
    std::chrono::steady_clock::time_point start, std::string_view trimmed, AnswerSource source) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (stats::Enabled()) {
    stats::Block& mine = stats::Mine();
    const auto from = static_cast<stats::Source>(source);
    // The mask keeps the index inside the 16 rows: 3 stays 3, 16 would land in row 0.
    mine.responses[answer.header.rcode & 15][from].Add();
    mine.durations[from].Observe(elapsed);
    mine.console_lines.Add();  // the line below; the sink that writes it counts nothing
  }
  // The line of P, built in the thread's own buffer, which the channel copies or writes at once.
  thread_local std::string line;
  // This function never suspends, so no other coroutine of the thread can write into the buffer
  // before WriteLine has it.
  line.clear();
  helper::AppendLine(line, elapsed, " => ", trimmed);
  w.WriteLine(line);
  return w.WriteAnswer(answer);
}

}  // namespace dns
