#include "ready_loop.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/query.hpp>
#include <cerrno>
#include <utility>

#include "each_readiness.hpp"
#include "exchange_message.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Events fetched per wake-up. The kernel wakes the set's waiters again while events are left, so
// a larger burst takes further wake-ups, between which the context's other work runs.
constexpr int kBatch = 64;
constexpr uint32_t kOneReadiness = EPOLLIN | EPOLLONESHOT;

// Datagrams read per readiness before the socket waits again, so that a flood on one socket
// cannot hold its thread.
constexpr int kDatagramsPerReadiness = 8;

error_code LastError() { return error_code(errno, boost::system::system_category()); }

uint64_t EventData(ReadyToken token) {
  return static_cast<uint64_t>(token.generation) << 32 | token.slot;
}

}  // namespace

asio::execution_context::id ReadyLoop::id;

ReadyLoop& ReadyLoop::For(const asio::any_io_executor& executor) {
  ReadyLoop& loop = asio::use_service<ReadyLoop>(asio::query(executor, asio::execution::context));
  std::lock_guard lock(loop.mutex_);
  if (!loop.executor_) loop.executor_.emplace(executor);
  return loop;
}

ReadyLoop::ReadyLoop(asio::execution_context& context)
    : asio::execution_context::service(context) {}

ReadyLoop::~ReadyLoop() = default;

std::optional<Exchanges::Ended> ReadyLoop::Start(SocketFd& socket,
                                                 const asio::ip::udp::endpoint* peer,
                                                 std::vector<uint8_t> message, TimePoint deadline,
                                                 std::shared_ptr<Watcher> watcher,
                                                 ReadyToken& token) {
  const int fd = socket.get();
  if (peer && ::connect(fd, peer->data(), static_cast<socklen_t>(peer->size())) != 0) {
    return Ended{Ending::kConnect, errno};
  }
  // A datagram on a fresh socket does not wait for room.
  if (::send(fd, message.data(), message.size(), 0) < 0) return Ended{Ending::kWrite, errno};
  std::lock_guard lock(mutex_);
  if (shut_down_) return Ended{Ending::kRead, ECANCELED};
  if (!set_) {
    if (error_code error = Open()) return Ended{Ending::kRead, error.value()};
  }
  const std::optional<uint32_t> index = slots_.Take();
  if (!index) return Ended{Ending::kRead, ENOMEM};
  epoll_event event{};
  event.events = kOneReadiness;
  event.data.u64 = EventData(slots_.TokenOf(*index));
  if (::epoll_ctl(set_->native_handle(), EPOLL_CTL_ADD, fd, &event) != 0) {
    const int error = errno;
    slots_.Give(*index);
    return Ended{Ending::kRead, error};
  }
  Slot& slot = slots_.At(*index);
  slot.watcher = std::move(watcher);
  slot.socket = std::move(socket);
  slot.telling = false;
  slot.released = false;
  slot.expired = false;
  token = slots_.TokenOf(*index);
  deadlines_.Push(*index, deadline);
  SetTimer();
  return std::nullopt;
}

// An exchange whose readiness is being told keeps its place until the telling is done: its
// socket is read then, and is closed only after.
void ReadyLoop::Release(ReadyToken token) {
  std::shared_ptr<Watcher> dropped;  // after the lock: it may hold the last reference
  std::lock_guard lock(mutex_);
  Slot* slot = slots_.Holding(token);
  if (!slot || slot->released) return;
  dropped = std::move(slot->watcher);
  if (slot->telling) {
    slot->released = true;
    return;
  }
  GiveUp(token.slot);
}

// Closing the socket takes it out of the set before its place goes to the next exchange.
void ReadyLoop::GiveUp(uint32_t index) {
  slots_.At(index).socket.reset();
  deadlines_.Erase(index);
  slots_.Give(index);
}

void ReadyLoop::shutdown() {
  std::vector<std::shared_ptr<Watcher>> dropped;
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_.At(i);
    if (slot.watcher) dropped.push_back(std::move(slot.watcher));
    slot.socket.reset();
  }
  set_.reset();
  timer_.reset();
  executor_.reset();
}

error_code ReadyLoop::Open() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return LastError();
  timer_.emplace(*executor_);
  set_.emplace(*executor_);
  error_code error;
  set_->assign(fd, error);
  if (error) {
    ::close(fd);
    set_.reset();
    timer_.reset();
    return error;
  }
  OnEachReadiness(*set_, [this] { TellBatch(); });
  return {};
}

// Fetches one batch of events and tells their watchers one by one, each outside the lock. A
// place given up before its event is told, also by a watcher told earlier in the batch, has
// another generation by then and is skipped; so is one whose deadline has been told.
void ReadyLoop::TellBatch() {
  std::array<epoll_event, kBatch> events;
  int fetched;
  {
    std::lock_guard lock(mutex_);
    if (!set_) return;
    fetched = ::epoll_wait(set_->native_handle(), events.data(), kBatch, 0);
  }
  for (int i = 0; i < fetched; ++i) {
    const ReadyToken token{static_cast<uint32_t>(events[i].data.u64),
                           static_cast<uint32_t>(events[i].data.u64 >> 32)};
    std::shared_ptr<Watcher> watcher;
    int fd;
    {
      std::lock_guard lock(mutex_);
      Slot* slot = slots_.Holding(token);
      if (!slot || !slot->watcher) continue;
      watcher = std::move(slot->watcher);
      slot->telling = true;
      fd = slot->socket.get();
    }
    TellReadable(token, fd, watcher);
  }
}

// Tells the datagrams that wait, then waits for more unless the exchange was released or
// ended. The receive buffer is per thread and only used during one call, so waiting exchanges
// hold no buffer of their own.
void ReadyLoop::TellReadable(ReadyToken token, int fd, const std::shared_ptr<Watcher>& watcher) {
  thread_local std::array<uint8_t, kReplyBufferSize> buffer;
  for (int i = 0; i < kDatagramsPerReadiness; ++i) {
    const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (size < 0 && errno == EAGAIN) break;
    if (size < 0) return EndTelling(token, watcher, Ended{Ending::kRead, errno});
    watcher->OnDatagram(token, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(size)));
    std::lock_guard lock(mutex_);
    if (slots_.At(token.slot).released) break;
  }
  EndTelling(token, watcher, std::nullopt);
}

// Gives the place up when the exchange was released while it was told; else asks for the next
// readiness, or tells the watcher how the exchange ended: `ended`, or the deadline that passed
// while the readiness was told, or a failure to ask.
void ReadyLoop::EndTelling(ReadyToken token, const std::shared_ptr<Watcher>& watcher,
                           std::optional<Ended> ended) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_.At(token.slot);
    slot.telling = false;
    if (slot.released) return GiveUp(token.slot);
    if (shut_down_) return;
    if (!ended && slot.expired) ended = Ended{Ending::kDeadline, 0};
    if (!ended) {
      epoll_event event{};
      event.events = kOneReadiness;
      event.data.u64 = EventData(token);
      if (::epoll_ctl(set_->native_handle(), EPOLL_CTL_MOD, slot.socket.get(), &event) == 0) {
        slot.watcher = watcher;
        return;
      }
      ended = Ended{Ending::kRead, errno};
    }
  }
  watcher->OnEnded(token, ended->how, ended->error);
}

// Sets the timer to the earliest deadline unless it is due by then already; a place given up
// leaves it as it is, and the next expiry sets it again. With one timeout per context every new
// deadline is the latest, so the timer is set about once per timeout, not once per exchange.
void ReadyLoop::SetTimer() {
  if (deadlines_.empty()) return;
  const DeadlineHeap::TimePoint earliest = deadlines_.TopDeadline();
  if (timer_set_ && *timer_set_ <= earliest) return;
  timer_set_ = earliest;
  timer_->expires_at(earliest);
  timer_->async_wait([this](error_code error) {
    if (!error) OnTimer();
  });
}

// Tells the watchers whose deadlines have passed, each outside the lock. A place whose
// readiness is being told meanwhile keeps its place, marked so that it is not re-armed.
void ReadyLoop::OnTimer() {
  std::vector<std::pair<std::shared_ptr<Watcher>, ReadyToken>> due;
  {
    std::lock_guard lock(mutex_);
    timer_set_.reset();
    const DeadlineHeap::TimePoint now = std::chrono::steady_clock::now();
    while (!deadlines_.empty() && deadlines_.TopDeadline() <= now) {
      const uint32_t index = deadlines_.TopId();
      deadlines_.Erase(index);
      Slot& slot = slots_.At(index);
      if (slot.watcher) {
        due.emplace_back(std::move(slot.watcher), slots_.TokenOf(index));
      } else {
        slot.expired = true;
      }
    }
    if (timer_) SetTimer();
  }
  for (auto& [watcher, token] : due) watcher->OnEnded(token, Ending::kDeadline, 0);
}

}  // namespace stubres
