// Starting and ending exchanges on the resolver ring: the linked operations of each, their
// deadlines as the kernel reads them, and one submission per turn of the context.
#include <boost/asio/post.hpp>

#include "exchange_message.hpp"
#include "exchange_ring.hpp"
#include "exchange_ring_codes.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

}  // namespace

__kernel_timespec* ExchangeRing::DeadlineOf(const io_uring_sqe* entry) {
  return &deadlines_[static_cast<size_t>(entry - ring_->sq.sqes)];
}

// Room for `entries` entries in a row, submitting what waits when there is not; false when the
// kernel takes none. A chain must not be split between two submissions.
bool ExchangeRing::MakeRoom(unsigned entries) {
  if (io_uring_sq_space_left(&*ring_) < entries) SubmitLocked();
  return io_uring_sq_space_left(&*ring_) >= entries;
}

// The first entry of a turn asks for one submission after the turn's other work.
void ExchangeRing::QueueFlush() {
  if (flush_queued_) return;
  flush_queued_ = true;
  asio::post(*executor_, [this] { Flush(); });
}

void ExchangeRing::Flush() {
  std::lock_guard lock(mutex_);
  flush_queued_ = false;
  if (!ring_) return;
  SubmitLocked();
  if (slots_.used() > 0) return;
  slots_.Shrink(kChunk);
  messages_ = {};
  free_messages_ = {};
}

void ExchangeRing::SubmitLocked() {
  if (io_uring_sq_ready(&*ring_) == 0) return;
  // What the kernel did not take stays queued for the next submission.
  io_uring_submit(&*ring_);
}

std::optional<Exchanges::Ended> ExchangeRing::Start(
    SocketFd& socket, const asio::ip::udp::endpoint* peer, std::vector<uint8_t> message,
    TimePoint deadline, std::shared_ptr<Watcher> watcher, ReadyToken& token) {
  std::lock_guard lock(mutex_);
  if (shut_down_ || !ring_) return Ended{Ending::kWrite, ECANCELED};
  if (!MakeRoom(peer ? 4 : 3)) return Ended{Ending::kWrite, ENOBUFS};
  const std::optional<uint32_t> taken = slots_.Take();
  if (!taken) return Ended{Ending::kWrite, ENOMEM};
  const uint32_t index = *taken;
  Slot& slot = slots_.At(index);
  slot.released = false;
  slot.connecting = peer != nullptr;
  slot.send_failed = false;
  slot.error = 0;
  slot.socket = std::move(socket);
  slot.message = KeepMessage(std::move(message));
  slot.watcher = std::move(watcher);
  slot.deadline = Nanoseconds(deadline);
  if (peer) {
    io_uring_sqe* connect = io_uring_get_sqe(&*ring_);
    io_uring_prep_connect(connect, slot.socket.get(), peer->data(),
                          static_cast<socklen_t>(peer->size()));
    connect->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(connect, UserData(kConnect, index, slot.generation));
    ++slot.operations;
    ++in_flight_;
  }
  io_uring_sqe* send = io_uring_get_sqe(&*ring_);
  const std::vector<uint8_t>& kept = messages_[slot.message];
  io_uring_prep_send(send, slot.socket.get(), kept.data(), kept.size(), 0);
  send->flags |= IOSQE_IO_LINK;
  io_uring_sqe_set_data64(send, UserData(kSend, index, slot.generation));
  ++slot.operations;
  ++in_flight_;
  ArmReceive(index);
  token = {index, slot.generation};
  return std::nullopt;
}

// A receive into a provided buffer, linked to the exchange's deadline. The caller made room.
void ExchangeRing::ArmReceive(uint32_t index) {
  Slot& slot = slots_.At(index);
  io_uring_sqe* receive = io_uring_get_sqe(&*ring_);
  io_uring_prep_recv(receive, slot.socket.get(), nullptr, kReplyBufferSize, 0);
  receive->flags |= IOSQE_IO_LINK | IOSQE_BUFFER_SELECT;
  receive->buf_group = kBufferGroup;
  io_uring_sqe_set_data64(receive, UserData(kReceive, index, slot.generation));
  io_uring_sqe* timeout = io_uring_get_sqe(&*ring_);
  __kernel_timespec* deadline = DeadlineOf(timeout);
  deadline->tv_sec = slot.deadline / 1'000'000'000;
  deadline->tv_nsec = slot.deadline % 1'000'000'000;
  io_uring_prep_link_timeout(timeout, deadline, IORING_TIMEOUT_ABS);
  io_uring_sqe_set_data64(timeout, UserData(kTimeout, index, slot.generation));
  slot.operations += 2;
  in_flight_ += 2;
  QueueFlush();
}

void ExchangeRing::Release(ReadyToken token) {
  std::shared_ptr<Watcher> dropped;  // after the lock: it may hold the last reference
  std::lock_guard lock(mutex_);
  Slot* slot = slots_.Holding(token);
  if (!slot || slot->released) return;
  if (!slot->connecting) dropped = std::move(slot->watcher);
  slot->released = true;
  FreeIfDone(token.slot);
}

}  // namespace stubres
