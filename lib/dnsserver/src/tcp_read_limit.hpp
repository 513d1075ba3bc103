// How long a TCP connection has to bring its next message, the length and the message: the
// first soon after the connection is accepted, each later one within the idle time.
#pragma once

#include <chrono>

namespace dnsserver {

inline constexpr std::chrono::seconds kFirstReadLimit{2};
inline constexpr std::chrono::seconds kIdleLimit{8};

// The limit for the message after the `served` ones the connection has had answered.
constexpr std::chrono::seconds ReadLimit(int served) {
  return served == 0 ? kFirstReadLimit : kIdleLimit;
}

}  // namespace dnsserver
