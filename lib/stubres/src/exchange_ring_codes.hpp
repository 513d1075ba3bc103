// The codes of the resolver ring's operations and the clock it hands the kernel, shared by the
// files of exchange_ring: a completion's 64 bits of user data name the exchange's place, its
// generation and the kind of operation that completed.
#pragma once

#include <chrono>
#include <cstdint>

#include "exchange_ring.hpp"

namespace stubres {

inline constexpr uint16_t kBufferGroup = 0;

// A completion names its exchange's place and what it completes. Closes and the cancellation at
// the end report nothing to anyone.
// Every operation of an exchange reports, each failure before the operations linked to it, which
// it cancels. (A failed operation with IOSQE_CQE_SKIP_SUCCESS would take the reports of the
// cancelled ones with it.)
enum Kind : uint64_t { kUntracked = 0, kConnect = 1, kSend = 2, kReceive = 3, kTimeout = 4 };

inline uint64_t UserData(Kind kind, uint32_t index, uint32_t generation) {
  return kind << 61 | static_cast<uint64_t>(generation & kGenerationMask) << 32 | index;
}
inline Kind KindOf(uint64_t user_data) { return static_cast<Kind>(user_data >> 61); }
inline uint32_t IndexOf(uint64_t user_data) { return static_cast<uint32_t>(user_data); }
inline uint32_t GenerationOf(uint64_t user_data) {
  return static_cast<uint32_t>(user_data >> 32) & kGenerationMask;
}

// steady_clock is CLOCK_MONOTONIC, the clock of absolute io_uring timeouts.
inline int64_t Nanoseconds(ExchangeRing::TimePoint deadline) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
}

}  // namespace stubres
