#include "ready_loop.hpp"

#include <sys/epoll.h>

#include <array>
#include <boost/asio/query.hpp>
#include <cerrno>
#include <utility>

#include "each_readiness.hpp"

namespace stubres {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Events fetched per wake-up. The kernel wakes the set's waiters again while events are left, so
// a larger burst takes further wake-ups, between which the context's other work runs.
constexpr int kBatch = 64;
constexpr uint32_t kOneReadiness = EPOLLIN | EPOLLONESHOT;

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

error_code ReadyLoop::Watch(int fd, std::shared_ptr<Watcher> watcher,
                            DeadlineHeap::TimePoint deadline, ReadyToken& token) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return asio::error::operation_aborted;
  if (!set_) {
    if (error_code error = Open()) return error;
  }
  const std::optional<uint32_t> index = slots_.Take();
  if (!index) return asio::error::no_memory;
  Slot& slot = slots_.At(*index);
  epoll_event event{};
  event.events = kOneReadiness;
  event.data.u64 = EventData(slots_.TokenOf(*index));
  if (::epoll_ctl(set_->native_handle(), EPOLL_CTL_ADD, fd, &event) != 0) {
    error_code error = LastError();
    slots_.Give(*index);
    return error;
  }
  slot.expired = false;
  slot.watcher = std::move(watcher);
  token = slots_.TokenOf(*index);
  deadlines_.Push(*index, deadline);
  SetTimer();
  return {};
}

error_code ReadyLoop::Rearm(int fd, ReadyToken token, std::shared_ptr<Watcher> watcher) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return asio::error::operation_aborted;
  Slot* slot = slots_.Holding(token);
  if (!slot) return asio::error::bad_descriptor;
  if (slot->expired) return asio::error::timed_out;
  epoll_event event{};
  event.events = kOneReadiness;
  event.data.u64 = EventData(token);
  if (::epoll_ctl(set_->native_handle(), EPOLL_CTL_MOD, fd, &event) != 0) return LastError();
  slot->watcher = std::move(watcher);
  return {};
}

void ReadyLoop::Release(ReadyToken token) {
  std::shared_ptr<Watcher> dropped;  // after the lock: it may hold the last reference
  std::lock_guard lock(mutex_);
  Slot* slot = slots_.Holding(token);
  if (!slot) return;
  dropped = std::move(slot->watcher);
  deadlines_.Erase(token.slot);
  slots_.Give(token.slot);
}

void ReadyLoop::shutdown() {
  std::vector<std::shared_ptr<Watcher>> dropped;
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_.At(i).watcher) dropped.push_back(std::move(slots_.At(i).watcher));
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
// another generation by then and is skipped.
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
    {
      std::lock_guard lock(mutex_);
      Slot* slot = slots_.Holding(token);
      if (!slot) continue;
      watcher = std::move(slot->watcher);
    }
    if (watcher) watcher->OnReady(token);
  }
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
  for (auto& [watcher, token] : due) watcher->OnDeadline(token);
}

}  // namespace stubres
