// The resolver's exchanges on a readiness set: one epoll set per execution context, which the
// context's reactor watches as a single descriptor, and one timer for the earliest deadline. A
// socket in the set costs the reactor nothing: no registration, no per-descriptor state, no
// timer and no system call but the set's own. The connect and the send are made at once; each
// readiness reads the datagrams that wait.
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
#include "exchanges.hpp"
#include "slot_table.hpp"

namespace stubres {

class ReadyLoop final : public boost::asio::execution_context::service, public Exchanges {
 public:
  static boost::asio::execution_context::id id;

  // The loop of the context `executor` belongs to, made on first use; its callbacks run on the
  // executor given first.
  static ReadyLoop& For(const boost::asio::any_io_executor& executor);

  explicit ReadyLoop(boost::asio::execution_context& context);
  ~ReadyLoop() override;

  // The first call opens the set.
  std::optional<Ended> Start(SocketFd& socket, const boost::asio::ip::udp::endpoint* peer,
                             std::vector<uint8_t> message, TimePoint deadline,
                             std::shared_ptr<Watcher> watcher, ReadyToken& token) override;
  void Release(ReadyToken token) override;

 private:
  struct Slot {
    std::shared_ptr<Watcher> watcher;  // until Release; moved out while a readiness is told
    SocketFd socket;
    uint32_t generation = 1;
    bool used = false;
    bool telling = false;   // its readiness is being told, outside the lock
    bool released = false;  // while it was told: the place goes once the telling is done
    bool expired = false;   // the deadline passed while its readiness was being told
  };

  void shutdown() override;
  boost::system::error_code Open();
  void GiveUp(uint32_t index);
  void TellBatch();
  void TellReadable(ReadyToken token, int fd, const std::shared_ptr<Watcher>& watcher);
  void EndTelling(ReadyToken token, const std::shared_ptr<Watcher>& watcher,
                  std::optional<Ended> ended);
  void SetTimer();
  void OnTimer();

  std::mutex mutex_;
  std::optional<boost::asio::any_io_executor> executor_;
  std::optional<boost::asio::posix::stream_descriptor> set_;  // owns the epoll descriptor
  SlotTable<Slot, VectorSlots<Slot>> slots_;                  // an exchange's place in the set
  DeadlineHeap deadlines_;                                    // of the places in use
  std::optional<boost::asio::steady_timer> timer_;
  std::optional<DeadlineHeap::TimePoint> timer_set_;  // what the timer waits for, if anything
  bool shut_down_ = false;
};

}  // namespace stubres
