/*
 * Detects DNS worker loops that no longer turn. On each attached loop a coroutine wakes on a timer
 * and stores the current time in that worker's slot; a handler that blocks the loop also holds up
 * the coroutine, so the stamp grows old. The reader compares the stamps with the time it is given.
 * Slots are shared through relaxed atomics, since each stamp stands alone and guards no other
 * data.
 */
#include "monitor/heartbeat.hpp"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <thread>

namespace monitor {
namespace {

namespace asio = boost::asio;

int64_t Nanoseconds(Heartbeats::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

Heartbeats::Heartbeats(unsigned workers) : count_(workers), slots_(new Slot[workers]) {}

void Heartbeats::Attach(unsigned index, const asio::any_io_executor& loop,
                        const std::string& block_file) {
  // Workers beyond the room made at construction are left unwatched rather than written past the
  // array.
  if (index >= count_) return;
  Slot& slot = slots_[index];
  // The first stamp is made here, before the coroutine runs, so a loop that never gets to turn is
  // also reported once kStuckAfter has passed.
  slot.beat_ns.store(Nanoseconds(Clock::now()), std::memory_order_relaxed);
  const std::string hold = index == 0 ? block_file : std::string();
  // The coroutine keeps a reference to the slot, so this object must outlive the loops.
  asio::co_spawn(
      loop,
      [&slot, hold, loop]() -> asio::awaitable<void> {
        asio::steady_timer timer(loop);
        for (;;) {
          timer.expires_after(kPeriod);
          boost::system::error_code ec;
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;  // the loop is being torn down
          // The test hook blocks the loop itself, as a handler that never yields would.
          while (!hold.empty() && Exists(hold)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          slot.beat_ns.store(Nanoseconds(Clock::now()), std::memory_order_relaxed);
        }
      },
      asio::detached);
}

std::string Heartbeats::Stuck(Clock::time_point now) const {
  std::string text;
  for (unsigned i = 0; i < count_; ++i) {
    const int64_t beat = slots_[i].beat_ns.load(std::memory_order_relaxed);
    // Zero marks a slot no worker has attached to; without this check it would show as stuck since
    // the clock's epoch.
    if (beat == 0) continue;
    const double late = static_cast<double>(Nanoseconds(now) - beat) / 1e9;
    // Exactly 2 s already counts as stuck. A stamp newer than now gives a negative age and is
    // passed over.
    if (late < std::chrono::duration<double>(kStuckAfter).count()) continue;
    char part[64];
    std::snprintf(part, sizeof part, "worker %u stuck for %.1f s", i, late);
    // Two stuck workers read "worker 0 stuck for 2.3 s; worker 3 stuck for 5.0 s".
    text += (text.empty() ? "" : "; ") + std::string(part);
  }
  return text;
}

}  // namespace monitor
