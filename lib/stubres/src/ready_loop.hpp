// The readiness and the deadlines of the resolver's exchange sockets: one epoll set per execution
// context, which the context's reactor watches as a single descriptor, and one timer for the
// earliest deadline. A socket in the set costs the reactor nothing: no registration, no
// per-descriptor state, no timer and no system call but the set's own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "deadline_heap.hpp"
#include "slot_table.hpp"

namespace stubres {

class ReadyLoop : public boost::asio::execution_context::service {
 public:
  // Told once per readiness that a socket it watches can be read (or has an error pending), or
  // once that its deadline has passed, whichever comes first.
  class Watcher {
   public:
    virtual void OnReady(ReadyToken token) = 0;
    virtual void OnDeadline(ReadyToken token) = 0;

   protected:
    ~Watcher() = default;
  };

  static boost::asio::execution_context::id id;

  // The loop of the context `executor` belongs to, made on first use; its callbacks run on the
  // executor given first.
  static ReadyLoop& For(const boost::asio::any_io_executor& executor);

  explicit ReadyLoop(boost::asio::execution_context& context);
  ~ReadyLoop() override;

  // Puts `fd` in the set until Release: its next readiness, or `deadline` if that comes first,
  // calls `watcher`, which is held until then. The first call opens the set.
  boost::system::error_code Watch(int fd, std::shared_ptr<Watcher> watcher,
                                  DeadlineHeap::TimePoint deadline, ReadyToken& token);
  // Asks for the next readiness of a socket whose readiness was told; timed_out when its
  // deadline passed meanwhile.
  boost::system::error_code Rearm(int fd, ReadyToken token, std::shared_ptr<Watcher> watcher);
  // Gives the place up (the socket leaves the set when it is closed) and drops its watcher.
  void Release(ReadyToken token);

 private:
  struct Slot {
    std::shared_ptr<Watcher> watcher;  // only while a readiness is awaited
    uint32_t generation = 1;
    bool used = false;
    bool expired = false;  // the deadline passed while its readiness was being told
  };

  void shutdown() override;
  boost::system::error_code Open();
  void TellBatch();
  void SetTimer();
  void OnTimer();

  std::mutex mutex_;
  std::optional<boost::asio::any_io_executor> executor_;
  std::optional<boost::asio::posix::stream_descriptor> set_;  // owns the epoll descriptor
  SlotTable<Slot, VectorSlots<Slot>> slots_;  // a socket's place in the set
  DeadlineHeap deadlines_;  // of the places in use
  std::optional<boost::asio::steady_timer> timer_;
  std::optional<DeadlineHeap::TimePoint> timer_set_;  // what the timer waits for, if anything
  bool shut_down_ = false;
};

}  // namespace stubres
