#include "exchange_ring.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <cerrno>
#include <new>
#include <utility>

#include "exchange_message.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Completions handled per turn; the rest wait for a turn of their own, between which the
// context's other work runs.
constexpr unsigned kBatch = 256;
constexpr uint16_t kBufferGroup = 0;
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

// The longest the context's end waits for the kernel to report the cancelled operations.
constexpr auto kCancelWait = std::chrono::seconds(1);

// A completion names its exchange's place and what it completes. Closes and the cancellation at
// the end report nothing to anyone.
// Every operation of an exchange reports, each failure before the operations linked to it, which
// it cancels. (A failed operation with IOSQE_CQE_SKIP_SUCCESS would take the reports of the
// cancelled ones with it.)
enum Kind : uint64_t { kUntracked = 0, kConnect = 1, kSend = 2, kReceive = 3, kTimeout = 4 };
constexpr uint32_t kGenerationMask = (1u << 29) - 1;

uint64_t UserData(Kind kind, uint32_t index, uint32_t generation) {
  return kind << 61 | static_cast<uint64_t>(generation & kGenerationMask) << 32 | index;
}
Kind KindOf(uint64_t user_data) { return static_cast<Kind>(user_data >> 61); }
uint32_t IndexOf(uint64_t user_data) { return static_cast<uint32_t>(user_data); }
uint32_t GenerationOf(uint64_t user_data) {
  return static_cast<uint32_t>(user_data >> 32) & kGenerationMask;
}

error_code Errno(int error) { return error_code(error, boost::system::system_category()); }

// The operations each exchange needs, and the kernel's keeping of completions that do not fit.
bool KernelHasWhatIsNeeded(io_uring& ring, const io_uring_params& params) {
  if (!(params.features & IORING_FEAT_NODROP) || !(params.features & IORING_FEAT_CQE_SKIP)) {
    return false;
  }
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (!probe) return false;
  bool all = true;
  for (int op : {IORING_OP_CONNECT, IORING_OP_SEND, IORING_OP_RECV, IORING_OP_LINK_TIMEOUT,
                 IORING_OP_CLOSE, IORING_OP_ASYNC_CANCEL}) {
    all = all && io_uring_opcode_supported(probe, op);
  }
  io_uring_free_probe(probe);
  return all;
}

// The generation after `generation`; 0 is no place's.
uint32_t NextGeneration(uint32_t generation) {
  generation = (generation + 1) & kGenerationMask;
  return generation == 0 ? 1 : generation;
}

// steady_clock is CLOCK_MONOTONIC, the clock of absolute io_uring timeouts.
int64_t Nanoseconds(ExchangeRing::TimePoint deadline) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
}

}  // namespace

asio::execution_context::id ExchangeRing::id;

ExchangeRing* ExchangeRing::For(const asio::any_io_executor& executor, const RingSizes& sizes) {
  ExchangeRing& ring =
      asio::use_service<ExchangeRing>(asio::query(executor, asio::execution::context));
  std::lock_guard lock(ring.mutex_);
  if (!ring.tried_ && !ring.shut_down_) {
    ring.tried_ = true;
    ring.executor_.emplace(executor);
    if (ring.Open(sizes)) ring.Close();
  }
  return ring.ring_ ? &ring : nullptr;
}

ExchangeRing::ExchangeRing(asio::execution_context& context)
    : asio::execution_context::service(context) {}

ExchangeRing::~ExchangeRing() {
  std::lock_guard lock(mutex_);
  Close();
}

error_code ExchangeRing::Open(const RingSizes& sizes) {
  io_uring_params params{};
  params.flags = IORING_SETUP_CQSIZE;
  params.cq_entries = sizes.completions;
  ring_.emplace();
  if (int result = io_uring_queue_init_params(sizes.submissions, &*ring_, &params); result < 0) {
    ring_.reset();
    return Errno(-result);
  }
  if (!KernelHasWhatIsNeeded(*ring_, params)) return asio::error::operation_not_supported;
  deadlines_.assign(ring_->sq.ring_entries, {});

  buffer_count_ = sizes.buffers;
  buffer_ring_bytes_ = sizeof(io_uring_buf) * buffer_count_;
  void* ring_memory = ::mmap(nullptr, buffer_ring_bytes_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (ring_memory == MAP_FAILED) return Errno(errno);
  buffer_ring_ = static_cast<io_uring_buf_ring*>(ring_memory);
  io_uring_buf_ring_init(buffer_ring_);
  io_uring_buf_reg registration{};
  registration.ring_addr = reinterpret_cast<uintptr_t>(buffer_ring_);
  registration.ring_entries = buffer_count_;
  registration.bgid = kBufferGroup;
  if (int result = io_uring_register_buf_ring(&*ring_, &registration, 0); result < 0) {
    return Errno(-result);
  }
  // Untouched until the kernel first fills a buffer.
  void* buffers = ::mmap(nullptr, buffer_count_ * kReplyBufferSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffers == MAP_FAILED) return Errno(errno);
  buffers_ = static_cast<uint8_t*>(buffers);
  const int mask = io_uring_buf_ring_mask(buffer_count_);
  for (unsigned i = 0; i < buffer_count_; ++i) {
    io_uring_buf_ring_add(buffer_ring_, buffers_ + i * kReplyBufferSize, kReplyBufferSize,
                          static_cast<uint16_t>(i), mask, static_cast<int>(i));
  }
  io_uring_buf_ring_advance(buffer_ring_, static_cast<int>(buffer_count_));

  watch_.emplace(*executor_);
  error_code error;
  watch_->assign(ring_->ring_fd, error);
  if (error) return error;
  WaitForCompletions();
  return {};
}

// Ends what the kernel still runs for the exchanges before their memory goes: the ring's memory,
// the buffers and the messages must outlive every operation.
void ExchangeRing::Close() {
  if (watch_) {
    watch_->release();  // the ring's own exit closes the descriptor
    watch_.reset();
  }
  if (ring_) {
    if (in_flight_ > 0 && MakeRoom(1)) {
      io_uring_sqe* cancel = io_uring_get_sqe(&*ring_);
      io_uring_prep_cancel64(cancel, 0, IORING_ASYNC_CANCEL_ANY);
      io_uring_sqe_set_data64(cancel, kUntracked);
    }
    io_uring_submit(&*ring_);
    const auto until = std::chrono::steady_clock::now() + kCancelWait;
    while (in_flight_ > 0 && std::chrono::steady_clock::now() < until) {
      __kernel_timespec wait{0, 100'000'000};
      io_uring_cqe* cqe = nullptr;
      int result = io_uring_wait_cqe_timeout(&*ring_, &cqe, &wait);
      if (result == -ETIME || result == -EINTR) continue;
      if (result < 0) break;
      if (KindOf(cqe->user_data) != kUntracked) --in_flight_;
      io_uring_cqe_seen(&*ring_, cqe);
    }
    io_uring_queue_exit(&*ring_);
    ring_.reset();
  }
  if (buffers_) ::munmap(buffers_, buffer_count_ * kReplyBufferSize);
  if (buffer_ring_) ::munmap(buffer_ring_, buffer_ring_bytes_);
  buffers_ = nullptr;
  buffer_ring_ = nullptr;
  FreeSlots(0);  // closes the sockets still held
  deadlines_.clear();
  messages_.clear();
  free_messages_.clear();
  in_flight_ = 0;
}

void ExchangeRing::shutdown() {
  std::vector<std::shared_ptr<Watcher>> dropped;  // after the lock: they may be the last
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (uint32_t i = 0; i < slot_count_; ++i) {
    if (At(i).watcher) dropped.push_back(std::move(At(i).watcher));
  }
  Close();
  executor_.reset();
}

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
  if (used_ > 0) return;
  FreeSlots(kChunk);
  messages_ = {};
  free_messages_ = {};
}

void ExchangeRing::SubmitLocked() {
  if (io_uring_sq_ready(&*ring_) == 0) return;
  // What the kernel did not take stays queued for the next submission.
  io_uring_submit(&*ring_);
}

error_code ExchangeRing::Start(SocketFd& socket, const asio::ip::udp::endpoint* peer,
                               std::vector<uint8_t> message, TimePoint deadline,
                               std::shared_ptr<Watcher> watcher, ReadyToken& token) {
  std::lock_guard lock(mutex_);
  if (shut_down_ || !ring_) return asio::error::operation_aborted;
  if (!MakeRoom(peer ? 4 : 3)) return asio::error::no_buffer_space;
  uint32_t index;
  if (free_.empty()) {
    index = slot_count_;
    if (!AddSlot()) return asio::error::no_memory;
  } else {
    index = free_.back();
    free_.pop_back();
  }
  Slot& slot = At(index);
  ++used_;
  slot.used = true;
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
  return {};
}

// A receive into a provided buffer, linked to the exchange's deadline. The caller made room.
void ExchangeRing::ArmReceive(uint32_t index) {
  Slot& slot = At(index);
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

ExchangeRing::Slot* ExchangeRing::Holding(ReadyToken token) {
  if (token.slot >= slot_count_) return nullptr;  // its chunk unmapped since
  Slot& slot = At(token.slot);
  return slot.used && slot.generation == token.generation ? &slot : nullptr;
}

void ExchangeRing::Release(ReadyToken token) {
  std::shared_ptr<Watcher> dropped;  // after the lock: it may hold the last reference
  std::lock_guard lock(mutex_);
  Slot* slot = Holding(token);
  if (!slot || slot->released) return;
  if (!slot->connecting) dropped = std::move(slot->watcher);
  slot->released = true;
  FreeIfDone(token.slot);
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

// The wait is asked again before the completions are read, so that one that comes while they
// are read wakes the next wait: the reactor reports the descriptor's readiness by edge.
void ExchangeRing::WaitForCompletions() {
  watch_->async_wait(asio::posix::stream_descriptor::wait_read, [this](error_code error) {
    if (error) return;
    WaitForCompletions();
    Reap();
  });
}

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
      Slot* slot = Holding(token);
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
  Slot* held = Holding({index, GenerationOf(completion.user_data)});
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
  Slot& slot = At(index);
  slot.connecting = false;
  if (slot.released) dropped = std::move(slot.watcher);
  if (result < 0) slot.error = static_cast<uint16_t>(-result);
  FreeIfDone(index);
}

void ExchangeRing::SendDone(uint32_t index, int32_t result) {
  Slot& slot = At(index);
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
  Slot& slot = At(index);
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
  Slot* now = Holding(token);
  if (!now || now->released) return;
  if (MakeRoom(2)) {
    ArmReceive(index);
    return;
  }
  lock.unlock();
  watcher->OnEnded(token, Ending::kRead, ENOBUFS);
}

}  // namespace stubres
