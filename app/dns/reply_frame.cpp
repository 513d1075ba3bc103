#include "dns/reply_frame.hpp"

#include <string>

#include "dnsserver/reply.hpp"
#include "helper/helper.hpp"

namespace dns {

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
    std::chrono::steady_clock::time_point start, std::string_view trimmed) {
  // The line of P, built in the thread's own buffer, which the channel copies or writes at once.
  thread_local std::string line;
  line.clear();
  helper::AppendLine(line, std::chrono::steady_clock::now() - start, " => ", trimmed);
  w.WriteLine(line);
  return w.WriteAnswer(answer);
}

}  // namespace dns
