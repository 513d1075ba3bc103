/*
 * Builds the process's one set of connection limits on first use, from an environment variable,
 * and reads the clock that their deadlines are measured on.
 */
#include "connection_limits.hpp"

#include <time.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace httpserver {
namespace {

constexpr const char* kTestDivisor = "YAMLDNS_TEST_HTTP_DEADLINE_DIVISOR";

}  // namespace

ConnectionLimits LimitsFor(const char* text) {
  ConnectionLimits limits;
  if (text == nullptr) return limits;
  unsigned divisor = 0;
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, divisor);
  // Text left over after the digits, as in "10x", fails the `at != end` test and gives the
  // defaults, while "20" cuts the idle limit from 60 s to 3 s.
  if (ec != std::errc() || at != end || divisor < 2 || divisor > 1000) return limits;
  for (auto* time : {&limits.idle, &limits.head, &limits.body_grace, &limits.send, &limits.sweep,
                     &limits.report}) {
    *time /= divisor;
  }
  return limits;
}

const ConnectionLimits& Limits() {
  static const ConnectionLimits limits = LimitsFor(std::getenv(kTestDivisor));
  return limits;
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace httpserver
