/*
 * Keeps a slot for each open connection in its event loop's shard and picks the ones to end. Sweep
 * judges one shard by elapsed time, while Hold and MakeRoom rank the slots of all shards.
 * Whichever call sets a slot's verdict first also counts it and has the socket closed or woken on
 * the owning loop, and ReportIfDue later drains the counts. The table's mutex is taken before a
 * shard's, so code holding a shard's mutex must not call into Hold or MakeRoom.
 */
#include "connection_table.hpp"

#include <boost/asio/post.hpp>
#include <optional>
#include <string>

#include "connection_limits.hpp"
#include "pending_bytes.hpp"
#include "stdlog/stdlog.hpp"

namespace httpserver {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

std::string SecondsText(std::chrono::milliseconds time) {
  std::string text = std::to_string(time.count() / 1000);
  if (int64_t rest = time.count() % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros: 1050 ms leaves 50, which becomes "1050", then "050",
    // then "05", for "1.05s".
    std::string digits = std::to_string(1000 + rest).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

Verdict Overdue(const Slot& slot, int64_t now, const ConnectionLimits& limits) {
  const int64_t elapsed = now - slot.since.load(kRelaxed);
  switch (slot.phase.load(kRelaxed)) {
    case Phase::kIdle:
      return elapsed >= limits.idle.count() ? Verdict::kIdle : Verdict::kNone;
    case Phase::kHead:
      return elapsed >= limits.head.count() ? Verdict::kHead : Verdict::kNone;
    case Phase::kBody: {
      // Only time past the grace is rated, but bytes from the whole body count. After 30 s with
      // the default limits, 10000 ms are rated, so fewer than 5000 bytes is too slow. The `rated >
      // 0` test also keeps a negative value out of the unsigned cast.
      const int64_t rated = elapsed - limits.body_grace.count();
      const bool slow = rated > 0 && slot.body_bytes * 1000 < limits.body_bytes_per_second *
                                                                  static_cast<uint64_t>(rated);
      return slow ? Verdict::kBody : Verdict::kNone;
    }
    case Phase::kSend:
      return elapsed >= limits.send.count() ? Verdict::kSend : Verdict::kNone;
  }
  return Verdict::kNone;
}

bool Slot::Decide(Verdict why) {
  Verdict none = Verdict::kNone;
  return verdict.compare_exchange_strong(none, why, kRelaxed);
}

Shard::Shard(boost::asio::io_context& context) : context_(context) {
  ConnectionTable::Get().Attach(this);
}

Shard::~Shard() { ConnectionTable::Get().Detach(this); }

std::shared_ptr<Slot> Shard::Add(boost::asio::ip::tcp::socket& socket) {
  auto slot = std::make_shared<Slot>();
  slot->since.store(NowMs(), kRelaxed);
  slot->socket = &socket;
  slot->shard = this;
  // The slot is filled in before it is listed, because from then on other threads can find it.
  std::lock_guard lock(mutex_);
  slot->index = slots_.size();
  slots_.push_back(slot);
  return slot;
}

void Shard::Remove(Slot& slot) {
  // This must come before the shard's mutex is taken, as Hold may lock the table and then every
  // shard, this one included.
  ConnectionTable::Get().Hold(slot, 0);
  slot.socket = nullptr;
  slot.pending = nullptr;
  std::lock_guard lock(mutex_);
  // The last slot takes over the freed position, so no others shift: removing index 1 of 4 moves
  // the slot at 3 to 1. A slot that is itself last just swaps with itself.
  slots_.back()->index = slot.index;
  std::swap(slots_[slot.index], slots_.back());
  slots_.pop_back();
}

void Shard::Sweep(int64_t now) {
  const ConnectionLimits& limits = Limits();
  std::lock_guard lock(mutex_);
  for (const auto& slot : slots_) {
    Verdict why = Overdue(*slot, now, limits);
    if (why == Verdict::kNone || !slot->Decide(why)) continue;
    ConnectionTable::Get().Count(why);
    boost::system::error_code ignored;
    slot->socket->close(ignored);  // the connection's task sees the verdict and ends
  }
}

ConnectionTable& ConnectionTable::Get() {
  static ConnectionTable table;
  return table;
}

void ConnectionTable::Attach(Shard* shard) {
  std::lock_guard lock(mutex_);
  shards_.push_back(shard);
}

void ConnectionTable::Detach(Shard* shard) {
  std::lock_guard lock(mutex_);
  std::erase(shards_, shard);
}

template <typename Rank>
std::shared_ptr<Slot> ConnectionTable::Highest(Rank rank) {
  std::shared_ptr<Slot> best;
  int64_t best_rank = 0;
  for (Shard* shard : shards_) {
    std::lock_guard shard_lock(shard->mutex_);
    for (const auto& candidate : shard->slots_) {
      if (candidate->verdict.load(kRelaxed) != Verdict::kNone) continue;
      const std::optional<int64_t> ranked = rank(*candidate);
      // The test of `best` admits the first ranked slot whatever its rank, since MakeRoom's
      // negated times lie below the initial 0.
      if (ranked && (!best || *ranked > best_rank)) {
        best = candidate;
        best_rank = *ranked;
      }
    }
  }
  return best;
}

void ConnectionTable::Hold(Slot& slot, size_t bytes) {
  const size_t before = slot.held.exchange(bytes, kRelaxed);
  if (bytes == before) return;
  // A shrinking slot relies on unsigned wrap-around: going from 4096 to 1024 adds the wrapped
  // -3072, which lowers the total by 3072.
  const size_t total = held_.fetch_add(bytes - before, kRelaxed) + (bytes - before);
  const size_t budget = Limits().head_budget;
  if (total <= budget) return;
  std::lock_guard lock(mutex_);
  while (held_.load(kRelaxed) > budget) {
    // The largest unfinished head.
    const std::shared_ptr<Slot> largest = Highest([](const Slot& candidate) {
      const auto held = static_cast<int64_t>(candidate.held.load(kRelaxed));
      return candidate.phase.load(kRelaxed) == Phase::kHead && held > 0
                 ? std::optional<int64_t>(held)
                 : std::nullopt;
    });
    // Bytes held in other phases count towards the total but cannot be chosen, so the total may
    // stay over the budget.
    if (!largest) return;
    // Another thread may have given this slot a verdict since the search; the next search then
    // skips it.
    if (!largest->Decide(Verdict::kBudget)) continue;
    Count(Verdict::kBudget);
    // Its bytes stop counting now, so that one head over the budget ends one connection; on
    // its own loop's thread they go back now too, else as soon as that loop wakes it.
    held_.fetch_sub(largest->held.exchange(0, kRelaxed), kRelaxed);
    // The thread test has to come first, because `pending` may be read only on the owning loop's
    // thread.
    if (largest->shard->context().get_executor().running_in_this_thread() &&
        largest->pending != nullptr) {
      largest->pending->Release();
    }
    EndOnItsLoop(largest, false);
  }
}

bool ConnectionTable::MakeRoom() {
  std::lock_guard lock(mutex_);
  for (;;) {
    // The connection that has waited longest for a request or the rest of its head.
    const std::shared_ptr<Slot> oldest = Highest([](const Slot& candidate) {
      const Phase phase = candidate.phase.load(kRelaxed);
      // Negating the start time makes the earliest rank highest: of 1000 and 5000, -1000 wins.
      // Connections in a body or a reply get no rank.
      return phase == Phase::kIdle || phase == Phase::kHead
                 ? std::optional<int64_t>(-candidate.since.load(kRelaxed))
                 : std::nullopt;
    });
    if (!oldest) return false;
    if (!oldest->Decide(Verdict::kRoom)) continue;
    Count(Verdict::kRoom);
    EndOnItsLoop(oldest, true);
    return true;
  }
}

void ConnectionTable::EndOnItsLoop(const std::shared_ptr<Slot>& slot, bool close) {
  // The handler's shared pointer keeps the slot alive until it runs. As the work is posted,
  // MakeRoom can return true before the descriptor is free.
  boost::asio::post(slot->shard->context(), [slot, close] {
    if (slot->socket == nullptr) return;  // it ended on its own meanwhile
    boost::system::error_code ignored;
    if (close) {
      slot->socket->close(ignored);
    } else {
      // Cancelling only wakes the pending operation and leaves the socket open, so that the task
      // can still send its refusal.
      slot->socket->cancel(ignored);
    }
  });
}

void ConnectionTable::Count(Verdict why) {
  counts_[static_cast<size_t>(why)].fetch_add(1, kRelaxed);
}

void ConnectionTable::ReportIfDue(int64_t now) {
  const ConnectionLimits& limits = Limits();
  int64_t last = last_report_.load(kRelaxed);
  if (now - last < limits.report.count()) return;
  bool any = false;
  for (const auto& count : counts_) any |= count.load(kRelaxed) != 0;
  // Of several threads arriving together, one wins the exchange and writes the line. A quiet
  // interval leaves the time alone, so the next closed connection need not wait out a new
  // interval.
  if (!any || !last_report_.compare_exchange_strong(last, now, kRelaxed)) return;
  auto take = [this](Verdict why) {
    // Reading and zeroing in one step carries a count added meanwhile over to the next line.
    return static_cast<unsigned long long>(counts_[static_cast<size_t>(why)].exchange(0, kRelaxed));
  };
  stdlog::Printf(
      "http: connections closed since the last such line: %llu idle past %s, %llu with a head "
      "unfinished after %s, %llu with a body below %llu B/s, %llu with a reply unread for %s, "
      "%llu over the %zu MiB head budget (431), %llu to make room",
      take(Verdict::kIdle), SecondsText(limits.idle).c_str(), take(Verdict::kHead),
      SecondsText(limits.head).c_str(), take(Verdict::kBody),
      static_cast<unsigned long long>(limits.body_bytes_per_second), take(Verdict::kSend),
      SecondsText(limits.send).c_str(), take(Verdict::kBudget), limits.head_budget >> 20,
      take(Verdict::kRoom));
}

}  // namespace httpserver
