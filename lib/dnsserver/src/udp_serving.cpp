// The UDP serving loop: readiness waits on one socket of the group, recvmmsg batches, one task
// per datagram on reused coroutines, replies by sendmmsg from each datagram's destination address.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "admission.hpp"
#include "netutil/netutil.hpp"
#include "netutil/serving.hpp"
#include "packet_info.hpp"
#include "serving.hpp"

namespace dnsserver {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

constexpr unsigned kBatchSize = 32;

struct Datagram {
  BufferPool::Buffer buffer;
  size_t size = 0;
  // The sender. Kept while the query waits, so no sockaddr_storage (128 bytes): a UDP sender
  // is an IPv4 or IPv6 address, and the IPv6 form is the larger.
  sockaddr_in6 peer{};
  socklen_t peer_length = 0;
  LocalAddress local;
};

class UdpWriter : public ResponseWriter {
 public:
  UdpWriter(UdpOutbox& outbox, const Datagram& datagram) : outbox_(outbox), datagram_(datagram) {}

  asio::awaitable<boost::system::error_code> WriteMsg(const dnswire::Message& reply) override {
    co_return Queued(outbox_.AddReply(reply, Peer(), datagram_.peer_length, datagram_.local));
  }

  asio::awaitable<boost::system::error_code> WriteAnswer(
      const dnswire::SingleAnswer& answer) override {
    co_return Queued(outbox_.AddAnswer(answer, Peer(), datagram_.peer_length, datagram_.local));
  }

  void WriteLine(std::string_view line) override { outbox_.AddLine(line); }

  const sockaddr* RemoteAddr() const override { return Peer(); }

 private:
  const sockaddr* Peer() const { return reinterpret_cast<const sockaddr*>(&datagram_.peer); }
  static boost::system::error_code Queued(bool queued) {
    return queued ? boost::system::error_code() : make_error_code(boost::system::errc::bad_message);
  }

  UdpOutbox& outbox_;
  const Datagram& datagram_;
};

}  // namespace

// What one datagram's task needs while its handler runs: the decoded request and the way back.
// The task's runner owns it, so no coroutine frame of the server's waits with the handler (a
// frame held a copy of all of it and more, some 300 bytes per upstream lookup).
struct UdpPending {
  // Decodes the datagram in place: a moved admission would give its emptied message back to the
  // spares a second time, on every query.
  UdpPending(UdpOutbox& outbox, Datagram& received)
      : admission(Admit({received.buffer->data(), received.size})),
        datagram(std::move(received)),
        writer(outbox, datagram) {}

  Admission admission;
  Datagram datagram;  // its buffer is taken out, for the pool once the task has started
  UdpWriter writer;
};

// From Asio's per-thread cache, like the coroutine frames.
void UdpPendingDelete::operator()(UdpPending* pending) const {
  pending->~UdpPending();
  asio::recycling_allocator<UdpPending>().deallocate(pending, 1);
}

namespace {

UdpPendingPtr NewPending(UdpOutbox& outbox, Datagram& received) {
  asio::recycling_allocator<UdpPending> allocator;
  UdpPending* block = allocator.allocate(1);
  try {
    return UdpPendingPtr(new (block) UdpPending(outbox, received));
  } catch (...) {
    allocator.deallocate(block, 1);
    throw;
  }
}

// Runs one datagram's task; a table answer's line and reply are queued before this returns.
// The datagram's buffer goes back to the pool once the task has ended or waits.
void Answer(Worker& worker, const HandlerFunc& handler, Datagram received) {
  UdpPendingPtr pending;
  BufferPool::Buffer buffer;
  std::optional<asio::awaitable<void>> task;
  try {
    pending = NewPending(*worker.outbox, received);
    buffer = std::move(pending->datagram.buffer);
    task = Respond(pending->admission, pending->writer, handler);
  } catch (...) {
    return;  // contained: the query is dropped, the server and every other query go on
  }
  if (task) worker.runners.Run(std::move(*task), std::move(pending));
  worker.pool.Give(std::move(buffer));
}

// The recvmmsg vectors of one worker, re-armed with pool buffers before every call.
struct Batch {
  // The slots the last call may have written: only they need arming again (all, at first). A
  // failed call writes none, but one is re-armed then all the same, for the price of one.
  unsigned written = kBatchSize;

  std::array<mmsghdr, kBatchSize> messages;
  std::array<iovec, kBatchSize> iov;
  std::array<sockaddr_storage, kBatchSize> peers;
  alignas(cmsghdr) unsigned char control[kBatchSize][kControlSize];
  std::array<BufferPool::Buffer, kBatchSize> buffers;

  void Arm(BufferPool& pool) {
    for (unsigned i = 0; i < written; ++i) {
      if (!buffers[i]) buffers[i] = pool.Take();
      iov[i] = {buffers[i]->data(), kUdpBufferSize};
      msghdr& header = messages[i].msg_hdr;
      header = {};
      header.msg_name = &peers[i];
      header.msg_namelen = sizeof peers[i];
      header.msg_iov = &iov[i];
      header.msg_iovlen = 1;
      header.msg_control = control[i];
      header.msg_controllen = kControlSize;
      messages[i].msg_len = 0;
    }
    written = 0;
  }

  // Moves the i-th received datagram out; a longer datagram was cut to the buffer's size.
  Datagram Take(unsigned i) {
    const msghdr& header = messages[i].msg_hdr;
    Datagram datagram;
    datagram.size = messages[i].msg_len;
    datagram.peer_length = std::min<socklen_t>(header.msg_namelen, sizeof datagram.peer);
    std::memcpy(&datagram.peer, &peers[i], datagram.peer_length);
    datagram.local = ReadDestination(header);
    datagram.buffer = std::move(buffers[i]);
    return datagram;
  }
};

}  // namespace

asio::awaitable<void> ServeUdp(Serving& serving, Worker& worker, Descriptor& socket) {
  auto batch = std::make_unique<Batch>();
  const int fd = socket.native_handle();
  for (;;) {
    auto [ec] =
        co_await socket.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      serving.End(netutil::OpError("read", serving.listener.net, serving.listener.local, "wait",
                                   ec.message()));
      co_return;
    }
    // Drain until the socket is empty: the readiness edge that woke us is not repeated.
    for (;;) {
      batch->Arm(worker.pool);
      const int received = recvmmsg(fd, batch->messages.data(), kBatchSize, MSG_DONTWAIT, nullptr);
      batch->written = received > 0 ? static_cast<unsigned>(received) : 1;
      if (received < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (!netutil::IsTemporary(err)) {
          serving.End(netutil::OpError("read", serving.listener.net, serving.listener.local,
                                       "recvmmsg", netutil::ErrnoText(err)));
          co_return;
        }
      }
      // Handlers that answer at once do so inside Answer; their lines and replies leave
      // together when the batch closes.
      worker.outbox->OpenBatch();
      for (int i = 0; i < received; ++i) {
        // Shorter than a header: dropped, and its buffer stays in the batch.
        if (batch->messages[i].msg_len < dnswire::kHeaderSize) continue;
        Answer(worker, serving.handler, batch->Take(i));
      }
      worker.outbox->CloseBatch();
      if (received >= 0 && static_cast<unsigned>(received) < kBatchSize) break;
      // A full batch: let this worker's queries run before reading on.
      co_await asio::post(worker.io, asio::use_awaitable);
    }
  }
}

}  // namespace dnsserver
