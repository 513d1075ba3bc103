// The resolver's exchanges as io_uring operations: one small ring per execution context, which the
// context's reactor watches as a single descriptor. Each exchange is a send linked to a receive
// under a linked timeout for its deadline, so the calls of every exchange started in one turn of
// the context go to the kernel in one io_uring_enter; receives take their buffers from a ring of
// provided buffers, so an exchange that waits holds none. Where the kernel cannot give such a
// ring, there is none and the resolver uses its ReadyLoop.
#pragma once

#include <liburing.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "exchanges.hpp"
#include "mapped_slots.hpp"
#include "slot_table.hpp"
#include "stubres/socket_fd.hpp"

namespace stubres {

// What a ring is made with; tests make smaller ones.
struct RingSizes {
  unsigned submissions = 256;
  unsigned completions = 1024;  // the kernel keeps the ones that do not fit (IORING_FEAT_NODROP)
  unsigned buffers = 64;        // of kReplyBufferSize each, a power of two
};

class ExchangeRing final : public boost::asio::execution_context::service, public Exchanges {
 public:
  static boost::asio::execution_context::id id;

  // The ring of the context `executor` belongs to, made on first use with `sizes`; its callbacks
  // run on the executor given first. Null where the kernel cannot give one (no io_uring, a
  // seccomp profile, an operation missing, too little lockable memory), then for good.
  static ExchangeRing* For(const boost::asio::any_io_executor& executor,
                           const RingSizes& sizes = {});

  explicit ExchangeRing(boost::asio::execution_context& context);
  ~ExchangeRing() override;

  // The connect, the send and the first receive go to the kernel with the turn's other
  // entries; an exchange that cannot start is one the ring has no room or place for.
  std::optional<Ended> Start(SocketFd& socket, const boost::asio::ip::udp::endpoint* peer,
                             std::vector<uint8_t> message, TimePoint deadline,
                             std::shared_ptr<Watcher> watcher, ReadyToken& token) override;
  // Its socket is closed through the ring once the kernel has reported every operation on it.
  void Release(ReadyToken token) override;

 private:
  // Small, as there is one for every exchange in flight: the peer stays with the watcher, the
  // kernel's form of the deadline with the submission entry, the message in a table of its own.
  static constexpr uint32_t kNoMessage = UINT32_MAX;
  struct Slot {
    std::shared_ptr<Watcher> watcher;  // until Release and the connect's report
    int64_t deadline = 0;              // in nanoseconds of the monotonic clock
    SocketFd socket;
    uint32_t generation = 1;
    uint32_t message = kNoMessage;  // in messages_ until the send has reported
    uint8_t operations = 0;         // submitted and not yet reported
    bool used : 1 = false;
    bool released : 1 = false;
    bool connecting : 1 = false;   // the kernel may still read the peer
    bool send_failed : 1 = false;  // `error` is the send's, else the connect's
    uint16_t error = 0;            // of the failed connect or send
  };
  static_assert(sizeof(Slot) <= 40, "20,000 exchanges in flight take 800 KiB of places");
  struct Completion {
    uint64_t user_data;
    int32_t res;
    uint32_t flags;
  };

  void shutdown() override;
  boost::system::error_code Open(const RingSizes& sizes);
  void Close();
  bool MakeRoom(unsigned entries);
  void QueueFlush();
  void Flush();
  void SubmitLocked();
  void ArmReceive(uint32_t index);
  void FreeIfDone(uint32_t index);
  void Reap();
  void Handle(const Completion& completion, std::vector<ReadyToken>& starved);
  // The steps of the completions of each kind, under the lock, which a receive's step lets go
  // while it tells the watcher.
  void ConnectDone(uint32_t index, int32_t result, std::shared_ptr<Watcher>& dropped);
  void SendDone(uint32_t index, int32_t result);
  void ReceiveDone(const Completion& completion, uint32_t index, std::unique_lock<std::mutex>& lock,
                   std::shared_ptr<Watcher>& watcher, std::vector<ReadyToken>& starved);
  void GiveBack(uint32_t flags);

  std::mutex mutex_;
  std::optional<boost::asio::any_io_executor> executor_;
  bool tried_ = false;  // to open the ring
  std::optional<io_uring> ring_;
  std::optional<boost::asio::posix::stream_descriptor> watch_;  // the ring's descriptor
  io_uring_buf_ring* buffer_ring_ = nullptr;
  uint8_t* buffers_ = nullptr;
  unsigned buffer_count_ = 0;
  size_t buffer_ring_bytes_ = 0;
  __kernel_timespec* DeadlineOf(const io_uring_sqe* entry);
  // The places, all but the first chunk unmapped once no exchange is left.
  static constexpr uint32_t kChunk = 512;
  SlotTable<Slot, MappedSlots<Slot, kChunk>> slots_;
  // Each submission entry's deadline, which the kernel reads when it takes the entry.
  std::vector<__kernel_timespec> deadlines_;
  // The messages whose sends have not reported, few at a time however many exchanges wait.
  std::vector<std::vector<uint8_t>> messages_;
  std::vector<uint32_t> free_messages_;
  uint32_t KeepMessage(std::vector<uint8_t> message);
  void DropMessage(Slot& slot);
  unsigned in_flight_ = 0;  // operations submitted or queued that will report
  bool flush_queued_ = false;
  bool shut_down_ = false;
};

}  // namespace stubres
