// Every open HTTP connection of the process, whichever listener accepted it, so that the server
// can end the ones that overstay a deadline, bound the memory their unfinished heads hold
// together, and close the longest idle one when a new client needs its descriptor.
//
// Each event loop has a Shard of the connections it serves; the loop's own thread updates a
// connection's slot and sweeps its shard for deadlines. Other threads (the accept loop, a
// connection whose head went over the budget) only read slots and ask the owning loop, through
// its executor, to close or wake the one they chose.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httpserver {

// What a connection is waiting for.
enum class Phase : uint8_t { kIdle, kHead, kBody, kSend };

// Why the server ends a connection; kNone while it does not.
enum class Verdict : uint8_t { kNone, kIdle, kHead, kBody, kSend, kBudget, kRoom };

class PendingBytes;
class Shard;

struct Slot {
  // Read by other threads as well: relaxed atomics, as a choice made on a stale value only
  // ends a connection a moment early or late.
  std::atomic<Phase> phase{Phase::kIdle};
  std::atomic<int64_t> since{0};  // NowMs() when the phase began (kSend: the last progress)
  std::atomic<size_t> held{0};    // bytes of unfinished requests kept in memory
  std::atomic<Verdict> verdict{Verdict::kNone};
  // The owning loop's thread only.
  uint64_t body_bytes = 0;  // received since the body began
  boost::asio::ip::tcp::socket* socket = nullptr;
  PendingBytes* pending = nullptr;  // its unfinished bytes, given back at once on a verdict
  Shard* shard = nullptr;
  size_t index = 0;  // position in the shard, under its mutex

  // Sets the verdict unless one is set; true when this call set it.
  bool Decide(Verdict why);
};

struct ConnectionLimits;

// The verdict a sweep at `now` (NowMs()) gives `slot`, by its phase and the limits.
Verdict Overdue(const Slot& slot, int64_t now, const ConnectionLimits& limits);

// "60s", "1.5s", "0.05s": a limit as the logger's line names it.
std::string SecondsText(std::chrono::milliseconds time);

class Shard {
 public:
  explicit Shard(boost::asio::io_context& context);
  ~Shard();
  Shard(const Shard&) = delete;
  Shard& operator=(const Shard&) = delete;

  // Called on the loop's thread when a connection starts and ends.
  std::shared_ptr<Slot> Add(boost::asio::ip::tcp::socket& socket);
  void Remove(Slot& slot);

  // Closes the connections past their deadline at `now` (NowMs()), on the loop's thread.
  void Sweep(int64_t now);

  boost::asio::io_context& context() { return context_; }

 private:
  friend class ConnectionTable;
  boost::asio::io_context& context_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_;
};

// The process-wide view over every shard.
class ConnectionTable {
 public:
  static ConnectionTable& Get();

  // Records that `slot` now holds `bytes` of unfinished requests. Past the budget, the
  // connection with the largest unfinished head is told to refuse it (Verdict::kBudget), which
  // may be `slot` itself.
  void Hold(Slot& slot, size_t bytes);

  // Closes the connection that has waited longest for a request (idle since its accept or its
  // last reply) or for the rest of its head (since its first byte), so that a client that has
  // just come is the last to go; false when there is none to close.
  bool MakeRoom();

  // Counts a connection ended for `why`.
  void Count(Verdict why);

  // Writes one logger line with the counts since the last one, when there are any and the
  // last line is at least the report interval old.
  void ReportIfDue(int64_t now);

  size_t held_bytes() const { return held_.load(std::memory_order_relaxed); }

 private:
  friend class Shard;
  void Attach(Shard* shard);
  void Detach(Shard* shard);
  // Asks the owning loop to end `slot`: close it quietly, or wake it to refuse its head.
  static void EndOnItsLoop(const std::shared_ptr<Slot>& slot, bool close);
  // The connection without a verdict that `rank` ranks highest (the first of equals), among
  // those it gives a rank at all; null when none. The caller holds mutex_.
  template <typename Rank>
  std::shared_ptr<Slot> Highest(Rank rank);

  std::mutex mutex_;
  std::vector<Shard*> shards_;
  std::atomic<size_t> held_{0};
  std::atomic<uint64_t> counts_[7] = {};
  std::atomic<int64_t> last_report_{INT64_MIN / 2};
};

}  // namespace httpserver
