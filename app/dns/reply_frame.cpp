#include "dns/reply_frame.hpp"

#include "dnsserver/reply.hpp"
#include "helper/helper.hpp"

namespace dns {

std::string_view TrimmedName(const dnswire::Message& request) {
  std::string_view name = request.question.front().name;
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

ReplyFrame::ReplyFrame(const dnswire::Message& request, std::chrono::steady_clock::time_point start)
    : start_(start), request_(request), trimmed_(dns::TrimmedName(request)) {
  dnsserver::SetReply(reply_, request_);
}

dnswire::Record ReplyFrame::NewRecord(uint16_t type) const {
  dnswire::Record record = dnswire::TakeRecord();
  dnswire::AssignAbsolute(trimmed_, record.name);
  record.type = type;
  record.rclass = dnswire::kClassIN;
  record.ttl = kAnswerTTL;
  return record;
}

boost::asio::awaitable<boost::system::error_code> ReplyFrame::Finish(dnsserver::ResponseWriter& w,
                                                                     dnswire::Record record) {
  reply_.header.aa = true;
  dnsserver::SetReply(reply_, request_);
  reply_.answer.push_back(std::move(record));
  // The line of P, handed to the reply channel, which writes it before the reply leaves; built
  // in the thread's own buffer, which the channel copies or writes at once.
  thread_local std::string line;
  line.clear();
  helper::AppendLine(line, std::chrono::steady_clock::now() - start_, " => ", trimmed_);
  w.WriteLine(line);
  return w.WriteMsg(reply_);
}

}  // namespace dns
