// What the DNS and HTTP servers share about serving: how many workers, which socket errors
// pass, and how long to pause between accepts that keep failing.
#pragma once

#include <algorithm>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace netutil {

// The CPUs this process may run on (its affinity mask), else the machine's, and at least one:
// the default number of worker threads.
unsigned WorkerCount();

// Errors that end one read or accept but not serving: interruption, no data yet, out of
// descriptors, buffers or memory, a connection that died in the listen queue, and the network
// errors that accept(2) passes on from a pending connection (a firewall's EPERM among them).
// Anything else means the socket itself is broken.
bool IsTemporary(int err);
// The same for an operating system error; any other error is not temporary.
bool IsTemporary(const boost::system::error_code& ec);

// The pause after each of a run of temporary accept failures: 5 ms, doubling up to 1 s, so
// that a storm of them (out of descriptors) does not spin the loop; a success ends the run.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kMax{1000};

  // The pause after one more failure.
  std::chrono::milliseconds Next() {
    delay_ = delay_ == delay_.zero() ? kFirst : std::min(delay_ * 2, kMax);
    return delay_;
  }
  void Reset() { delay_ = delay_.zero(); }

 private:
  std::chrono::milliseconds delay_{0};
};

}  // namespace netutil
