// The frame both answering handlers share: start time, derived reply, trimmed name, one answer
// record, the console line, then the send.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "dnsserver/response_writer.hpp"
#include "dnswire/message.hpp"
#include "dnswire/spares.hpp"

namespace dns {

inline constexpr uint32_t kAnswerTTL = 3600;

// The question name of `request` without its final dot (FtoD's rule), as a view into the
// request: the key of the table lookups.
std::string_view TrimmedName(const dnswire::Message& request);

class ReplyFrame {
 public:
  // Notes the start time, derives the reply from `request` and trims the question name.
  explicit ReplyFrame(const dnswire::Message& request)
      : ReplyFrame(request, std::chrono::steady_clock::now()) {}
  // The same for a query whose handling began at `start`.
  ReplyFrame(const dnswire::Message& request, std::chrono::steady_clock::time_point start);

  std::string_view TrimmedName() const { return trimmed_; }

  // An answer record for the trimmed name of `type`, class IN, TTL 3600, empty RDATA.
  dnswire::Record NewRecord(uint16_t type) const;

  // Sets AA, derives the reply again, appends `record` and prints the console line; then gives
  // the send of the reply, for the handler to await (not a coroutine of its own, so one frame
  // fewer per query). The handlers ignore what the send reports.
  boost::asio::awaitable<boost::system::error_code> Finish(dnsserver::ResponseWriter& w,
                                                           dnswire::Record record);

 private:
  std::chrono::steady_clock::time_point start_;
  const dnswire::Message& request_;
  dnswire::RecycledMessage reply_;  // built in the thread's spare buffers
  std::string_view trimmed_;
};

}  // namespace dns
