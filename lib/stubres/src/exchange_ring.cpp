// The resolver ring's lifetime: made once per execution context where the kernel can give one,
// with its buffer ring, and ended with the context after the kernel has let go of every
// operation.
#include "exchange_ring.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/query.hpp>
#include <cerrno>

#include "each_readiness.hpp"
#include "exchange_message.hpp"
#include "exchange_ring_codes.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// The longest the context's end waits for the kernel to report the cancelled operations.
constexpr auto kCancelWait = std::chrono::seconds(1);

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
  OnEachReadiness(*watch_, [this] { Reap(); });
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
  slots_.Shrink(0);  // closes the sockets still held
  deadlines_.clear();
  messages_.clear();
  free_messages_.clear();
  in_flight_ = 0;
}

void ExchangeRing::shutdown() {
  std::vector<std::shared_ptr<Watcher>> dropped;  // after the lock: they may be the last
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_.At(i).watcher) dropped.push_back(std::move(slots_.At(i).watcher));
  }
  Close();
  executor_.reset();
}

}  // namespace stubres
