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

#include "ready_loop.hpp"
#include "stubres/socket_fd.hpp"

namespace stubres {

// What a ring is made with; tests make smaller ones.
struct RingSizes {
  unsigned submissions = 256;
  unsigned completions = 4096;  // the kernel keeps the ones that do not fit (IORING_FEAT_NODROP)
  unsigned buffers = 64;        // of kReplyBufferSize each, a power of two
};

class ExchangeRing : public boost::asio::execution_context::service {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class Ending {
    kConnect,   // the connect failed
    kWrite,     // the send failed
    kRead,      // the receive failed
    kDeadline,  // no datagram came before the deadline
  };

  class Watcher {
   public:
    // A datagram came, readable only during the call. Unless the exchange is released by then,
    // the ring waits for the next one until the deadline.
    virtual void OnDatagram(ReadyToken token, std::span<const uint8_t> datagram) = 0;
    // The exchange cannot go on; `error` is the failed call's errno.
    virtual void OnEnded(ReadyToken token, Ending ending, int error) = 0;

   protected:
    ~Watcher() = default;
  };

  static boost::asio::execution_context::id id;

  // The ring of the context `executor` belongs to, made on first use with `sizes`; its callbacks
  // run on the executor given first. Null where the kernel cannot give one (no io_uring, a
  // seccomp profile, an operation missing, too little lockable memory), then for good.
  static ExchangeRing* For(const boost::asio::any_io_executor& executor,
                           const RingSizes& sizes = {});

  explicit ExchangeRing(boost::asio::execution_context& context);
  ~ExchangeRing() override;

  // Connects the socket to `peer` unless that is null (the socket is connected then), sends
  // `message` and waits for datagrams until `deadline`, telling `watcher`, which is held until
  // Release. Takes the socket on success.
  boost::system::error_code Start(SocketFd& socket, const boost::asio::ip::udp::endpoint* peer,
                                  std::vector<uint8_t> message, TimePoint deadline,
                                  std::shared_ptr<Watcher> watcher, ReadyToken& token);
  // Ends the exchange and drops its watcher; its socket is closed through the ring once the
  // kernel has reported every operation on it.
  void Release(ReadyToken token);

 private:
  struct Slot {
    std::shared_ptr<Watcher> watcher;     // until Release
    std::vector<uint8_t> message;         // until the send has reported
    __kernel_timespec deadline{};         // read by the kernel when a timeout is submitted
    boost::asio::ip::udp::endpoint peer;  // read by the kernel when a connect is submitted
    SocketFd socket;
    uint32_t generation = 1;
    uint8_t operations = 0;  // submitted and not yet reported
    bool used = false;
    bool released = false;
    int connect_error = 0;
    int send_error = 0;
  };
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
  void WaitForCompletions();
  void Reap();
  void Handle(const Completion& completion, std::vector<uint32_t>& starved);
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
  // The places, in chunks of their own mappings: stable addresses (the kernel reads deadlines and
  // peers in place), pages touched only once used, and none of them pinning a page of the heap
  // among the lookups' memory, which then goes back after a flood.
  Slot& At(uint32_t index) { return chunks_[index / kChunk][index % kChunk]; }
  bool AddSlot();
  void FreeSlots();
  static constexpr uint32_t kChunk = 4096;
  std::vector<Slot*> chunks_;
  uint32_t slot_count_ = 0;  // made so far
  std::vector<uint32_t> free_;
  unsigned in_flight_ = 0;  // operations submitted or queued that will report
  bool flush_queued_ = false;
  bool shut_down_ = false;
};

}  // namespace stubres
