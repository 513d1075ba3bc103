#include "dns/reply_frame.hpp"

#include <string>

#include "dnsserver/reply.hpp"
#include "helper/helper.hpp"

namespace dns {

dnswire::Record NewRecord(std::string_view trimmed, uint16_t type) {
  dnswire::Record record = dnswire::TakeRecord();
  dnswire::AssignAbsolute(trimmed, record.name);
  record.type = type;
  record.rclass = dnswire::kClassIN;
  record.ttl = kAnswerTTL;
  return record;
}

dnswire::RecycledMessage BuildAnswer(const dnswire::Message& request, dnswire::Record record) {
  dnswire::RecycledMessage reply;
  // Deriving leaves AA as it finds it, so one derivation after setting it gives the header the
  // frame's two derivations would.
  reply.header.aa = true;
  dnsserver::SetReply(reply, request);
  reply.answer.push_back(std::move(record));
  return reply;
}

boost::asio::awaitable<boost::system::error_code> SendWithLine(
    dnsserver::ResponseWriter& w, const dnswire::Message& reply,
    std::chrono::steady_clock::time_point start, std::string_view trimmed) {
  // The line of P, built in the thread's own buffer, which the channel copies or writes at once.
  thread_local std::string line;
  line.clear();
  helper::AppendLine(line, std::chrono::steady_clock::now() - start, " => ", trimmed);
  w.WriteLine(line);
  return w.WriteMsg(reply);
}

}  // namespace dns
