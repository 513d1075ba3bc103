// Each DNS worker's loop stamps its own heartbeat; the monitor's /health reads them.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace monitor {

class Heartbeats {
 public:
  using Clock = std::chrono::steady_clock;
  // A worker whose loop has not turned for this long is stuck.
  static constexpr std::chrono::seconds kStuckAfter{2};
  // How often each loop stamps.
  static constexpr std::chrono::milliseconds kPeriod{250};

  // Room for `workers` workers; more are not watched.
  explicit Heartbeats(unsigned workers);

  // Starts the stamps of worker `index` on its own `loop`; called on that worker's thread. While
  // the file `block_file` (when not empty) exists, worker 0's loop is held, for tests of /health.
  void Attach(unsigned index, const boost::asio::any_io_executor& loop,
              const std::string& block_file);

  // "" while every attached worker turns, else one line naming each stuck one.
  std::string Stuck(Clock::time_point now) const;

 private:
  // One worker's stamp, alone on its cache line.
  struct alignas(64) Slot {
    std::atomic<int64_t> beat_ns{0};  // 0: not attached
  };
  unsigned count_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace monitor
