// How long a connection may take over each step, and how much memory unfinished request heads
// may hold in all. The figures follow the defaults of widely run servers: nginx closes a slow
// head after 60 s (client_header_timeout), an idle keep-alive connection after 75 s and a reply
// the client does not read after 60 s without progress (send_timeout); Apache's mod_reqtimeout
// allows a head 20 s (to 40 s at 500 bytes/s) and a body 20 s, then at least 500 bytes/s.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace httpserver {

struct ConnectionLimits {
  using ms = std::chrono::milliseconds;
  // From the accept, or the end of the last reply, to the first byte of a request.
  ms idle{60'000};
  // From the first byte of a request head to its end, whatever the rate.
  ms head{20'000};
  // A body may take this long before its rate counts; then it must average the rate.
  ms body_grace{20'000};
  uint64_t body_bytes_per_second = 500;
  // A reply the client reads nothing of for this long ends the connection.
  ms send{60'000};
  // How often each event loop looks for connections past a deadline.
  ms sweep{1'000};
  // At most one logger line about closed connections per this interval.
  ms report{10'000};
  // Bytes that all unfinished request heads of the process may hold together.
  size_t head_budget = size_t{64} << 20;
};

// The limits with every time divided by `divisor` when it holds a whole number from 2 to 1000;
// the defaults for anything else, null included.
ConnectionLimits LimitsFor(const char* divisor);

// The limits in force: LimitsFor(YAMLDNS_TEST_HTTP_DEADLINE_DIVISOR), so that the system tests
// watch each deadline fire in seconds instead of minutes. Read once.
const ConnectionLimits& Limits();

// The steady clock in milliseconds, coarse (a few ms) and cheap enough for every request.
int64_t NowMs();

}  // namespace httpserver
