// The resolver ring's completions: taken in batches when the ring's descriptor is readable, each
// handed to the step of its kind, the receive buffers given back.
#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "each_readiness.hpp"
#include "exchange_message.hpp"
#include "exchange_ring.hpp"
#include "exchange_ring_codes.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Completions handled per turn; the rest wait for a turn of their own, between which the
// context's other work runs.
constexpr unsigned kBatch = 256;

}  // namespace

// Takes one batch of completions and handles them one by one, each call to a watcher outside the
// lock. Receives that found no buffer wait again once the batch has given its buffers back.
void ExchangeRing::Reap() {
  std::array<Completion, kBatch> batch;
  unsigned count = 0;
  {
    std::lock_guard lock(mutex_);
    if (!ring_) return;
    // Completions the CQ had no room for wait in the kernel until asked for.
    if (IO_URING_READ_ONCE(*ring_->sq.kflags) & IORING_SQ_CQ_OVERFLOW) {
      io_uring_get_events(&*ring_);
    }
    std::array<io_uring_cqe*, kBatch> cqes;
    count = io_uring_peek_batch_cqe(&*ring_, cqes.data(), kBatch);
    for (unsigned i = 0; i < count; ++i) {
      batch[i] = {cqes[i]->user_data, cqes[i]->res, cqes[i]->flags};
    }
    io_uring_cq_advance(&*ring_, count);
  }
  std::vector<ReadyToken> starved;
  for (unsigned i = 0; i < count; ++i) Handle(batch[i], starved);
  std::vector<std::pair<std::shared_ptr<Watcher>, ReadyToken>> unarmed;
  bool more;
  {
    std::lock_guard lock(mutex_);
    if (!ring_) return;
    for (ReadyToken token : starved) {
      // Another thread of the context may have ended the exchange since.
      Slot* slot = slots_.Holding(token);
      if (!slot) continue;
      if (slot->released) {
        FreeIfDone(token.slot);
      } else if (MakeRoom(2)) {
        ArmReceive(token.slot);
      } else {
        unarmed.emplace_back(slot->watcher, token);
      }
    }
    SubmitLocked();
    more = io_uring_cq_ready(&*ring_) > 0 ||
           (IO_URING_READ_ONCE(*ring_->sq.kflags) & IORING_SQ_CQ_OVERFLOW);
  }
  for (auto& [watcher, token] : unarmed) watcher->OnEnded(token, Ending::kRead, ENOBUFS);
  if (more) asio::post(*executor_, [this] { Reap(); });
}

void ExchangeRing::GiveBack(uint32_t flags) {
  if (!(flags & IORING_CQE_F_BUFFER)) return;
  const uint16_t buffer = static_cast<uint16_t>(flags >> IORING_CQE_BUFFER_SHIFT);
  io_uring_buf_ring_add(buffer_ring_, buffers_ + buffer * kReplyBufferSize, kReplyBufferSize,
                        buffer, io_uring_buf_ring_mask(buffer_count_), 0);
  io_uring_buf_ring_advance(buffer_ring_, 1);
}

// Finds the exchange a completion reports on and hands the completion to the step of its kind.
// Watchers are told outside the lock, and a watcher the exchange let go is dropped after it.
void ExchangeRing::Handle(const Completion& completion, std::vector<ReadyToken>& starved) {
  const Kind kind = KindOf(completion.user_data);
  if (kind == kUntracked) return;
  const uint32_t index = IndexOf(completion.user_data);
  std::shared_ptr<Watcher> watcher;  // declared before the lock: released after it
  std::unique_lock lock(mutex_);
  if (!ring_) return;
  Slot* held = slots_.Holding({index, GenerationOf(completion.user_data)});
  if (!held) return;
  --held->operations;
  --in_flight_;
  switch (kind) {
    case kConnect:
      return ConnectDone(index, completion.res, watcher);
    case kSend:
      return SendDone(index, completion.res);
    case kTimeout:
      return FreeIfDone(index);
    case kReceive:
      return ReceiveDone(completion, index, lock, watcher, starved);
    case kUntracked:
      return;
  }
}

void ExchangeRing::ConnectDone(uint32_t index, int32_t result, std::shared_ptr<Watcher>& dropped) {
  Slot& slot = slots_.At(index);
  slot.connecting = false;
  if (slot.released) dropped = std::move(slot.watcher);
  if (result < 0) slot.error = static_cast<uint16_t>(-result);
  FreeIfDone(index);
}

void ExchangeRing::SendDone(uint32_t index, int32_t result) {
  Slot& slot = slots_.At(index);
  // A send cancelled by the failed connect before it has not failed itself.
  if (result < 0 && !slot.error) {
    slot.error = static_cast<uint16_t>(-result);
    slot.send_failed = true;
  }
  DropMessage(slot);
  FreeIfDone(index);
}

void ExchangeRing::ReceiveDone(const Completion& completion, uint32_t index,
                               std::unique_lock<std::mutex>& lock,
                               std::shared_ptr<Watcher>& watcher,
                               std::vector<ReadyToken>& starved) {
  Slot& slot = slots_.At(index);
  if (slot.released) {
    GiveBack(completion.flags);
    return FreeIfDone(index);
  }
  if (completion.res == -ENOBUFS) return starved.push_back({index, slot.generation});
  watcher = slot.watcher;
  const ReadyToken token{index, slot.generation};
  if (completion.res < 0) {
    // A failed connect or send cancels the receive linked to it, and so does the deadline.
    Ending ending = Ending::kRead;
    int error = -completion.res;
    if (slot.error) {
      ending = slot.send_failed ? Ending::kWrite : Ending::kConnect;
      error = slot.error;
    } else if (completion.res == -ECANCELED) {
      ending = Ending::kDeadline;
    }
    lock.unlock();
    watcher->OnEnded(token, ending, error);
    return;
  }
  std::span<const uint8_t> datagram;
  if (completion.flags & IORING_CQE_F_BUFFER) {
    datagram = {buffers_ + (completion.flags >> IORING_CQE_BUFFER_SHIFT) * kReplyBufferSize,
                static_cast<size_t>(completion.res)};
  }
  lock.unlock();
  watcher->OnDatagram(token, datagram);
  lock.lock();
  if (!ring_) return;
  GiveBack(completion.flags);
  // A datagram that did not end the exchange: wait for the next one, until the same deadline.
  // (An exchange released meanwhile may have been the last, its place unmapped since.)
  Slot* now = slots_.Holding(token);
  if (!now || now->released) return;
  if (MakeRoom(2)) {
    ArmReceive(index);
    return;
  }
  lock.unlock();
  watcher->OnEnded(token, Ending::kRead, ENOBUFS);
}

}  // namespace stubres
