// The resolver ring's places: one per exchange in flight, in chunks of their own mappings, each
// with its generation, given up once the kernel has reported every operation on it; and the
// table of the messages whose sends have not reported.
#include <sys/mman.h>

#include <new>
#include <utility>

#include "exchange_ring.hpp"
#include "exchange_ring_codes.hpp"

namespace stubres {
namespace {

// ThreadSanitizer follows descriptors through close(2) and cannot see a close the kernel makes for
// the ring: a number the kernel handed out again would read as a race on the old socket. Its
// builds close the sockets directly.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCloseInRing = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kCloseInRing = false;
#else
constexpr bool kCloseInRing = true;
#endif
#else
constexpr bool kCloseInRing = true;
#endif

}  // namespace

bool ExchangeRing::AddSlot() {
  if (slot_count_ % kChunk == 0) {
    void* chunk = ::mmap(nullptr, sizeof(Slot) * kChunk, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) return false;
    chunks_.push_back(static_cast<Slot*>(chunk));
  }
  Slot* slot = new (&At(slot_count_)) Slot();
  slot->generation = first_generation_;
  ++slot_count_;
  return true;
}

// Ends the places from `keep` on, a multiple of kChunk, which hold no exchange.
void ExchangeRing::FreeSlots(uint32_t keep) {
  if (slot_count_ <= keep) return;
  for (uint32_t i = keep; i < slot_count_; ++i) At(i).~Slot();
  for (size_t chunk = keep / kChunk; chunk < chunks_.size(); ++chunk) {
    ::munmap(chunks_[chunk], sizeof(Slot) * kChunk);
  }
  chunks_.resize(keep / kChunk);
  slot_count_ = keep;
  std::erase_if(free_, [keep](uint32_t index) { return index >= keep; });
  free_.shrink_to_fit();
  // A place made again must not take the generation of a token given out before.
  first_generation_ = NextGeneration(first_generation_);
}

uint32_t ExchangeRing::KeepMessage(std::vector<uint8_t> message) {
  if (free_messages_.empty()) {
    messages_.push_back(std::move(message));
    return static_cast<uint32_t>(messages_.size() - 1);
  }
  const uint32_t index = free_messages_.back();
  free_messages_.pop_back();
  messages_[index] = std::move(message);
  return index;
}

// Moved from, not cleared: a message's block kept would pin a page of the heap among the
// lookups' memory after a flood.
void ExchangeRing::DropMessage(Slot& slot) {
  if (slot.message == kNoMessage) return;
  messages_[slot.message] = std::vector<uint8_t>();
  free_messages_.push_back(std::exchange(slot.message, kNoMessage));
}

ExchangeRing::Slot* ExchangeRing::Holding(ReadyToken token) {
  if (token.slot >= slot_count_) return nullptr;  // its chunk unmapped since
  Slot& slot = At(token.slot);
  return slot.used && slot.generation == token.generation ? &slot : nullptr;
}

// Gives a released place up once the kernel has reported all its operations, closing the socket
// through the ring (directly when the ring has no room).
void ExchangeRing::FreeIfDone(uint32_t index) {
  Slot& slot = At(index);
  if (!slot.released || slot.operations > 0) return;
  if (kCloseInRing && ring_ && MakeRoom(1)) {
    io_uring_sqe* close = io_uring_get_sqe(&*ring_);
    io_uring_prep_close(close, slot.socket.release());
    close->flags |= IOSQE_CQE_SKIP_SUCCESS;
    io_uring_sqe_set_data64(close, kUntracked);
    QueueFlush();
  } else {
    slot.socket.reset();
  }
  DropMessage(slot);
  slot.used = false;
  slot.generation = NextGeneration(slot.generation);
  free_.push_back(index);
  // The last exchange gone, the next flush unmaps the places a flood made.
  if (--used_ == 0 && slot_count_ > kChunk) QueueFlush();
}

}  // namespace stubres
