// The resolver ring's places, given up once the kernel has reported every operation on them, and
// the table of the messages whose sends have not reported.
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

// Gives a released place up once the kernel has reported all its operations, closing the socket
// through the ring (directly when the ring has no room).
void ExchangeRing::FreeIfDone(uint32_t index) {
  Slot& slot = slots_.At(index);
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
  slots_.Give(index);
  // The last exchange gone, the next flush unmaps the places a flood made.
  if (slots_.used() == 0 && slots_.size() > kChunk) QueueFlush();
}

}  // namespace stubres
