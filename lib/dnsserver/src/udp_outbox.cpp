#include "udp_outbox.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

namespace dnsserver {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

constexpr size_t kSendBatch = 64;
// The largest UDP payloads: 65535 less the IPv4 and UDP headers, or less the UDP header alone.
constexpr size_t kMaxDatagram4 = 65507;
constexpr size_t kMaxDatagram6 = 65527;

// Stores only pointers, so the reply, `iov` and `control` must stay in place until the send call
// returns. Without a known local address the header carries no control data and the kernel picks
// the source.
void Prepare(const UdpOutbox::Reply& reply, mmsghdr& message, iovec& iov, unsigned char* control) {
  iov = {const_cast<uint8_t*>(reply.wire.data()), reply.wire.size()};
  msghdr& header = message.msg_hdr;
  header = {};
  header.msg_name = const_cast<sockaddr_storage*>(&reply.peer);
  header.msg_namelen = reply.peer_length;
  header.msg_iov = &iov;
  header.msg_iovlen = 1;
  if (size_t length = WriteSource(reply.local, control)) {
    header.msg_control = control;
    header.msg_controllen = length;
  }
}

// Replies that met a full send buffer: sent one by one as the socket becomes writable.
asio::awaitable<void> SendLater(Descriptor& socket, std::vector<UdpOutbox::Reply> replies) {
  for (const UdpOutbox::Reply& reply : replies) {
    mmsghdr message;
    iovec iov;
    alignas(cmsghdr) unsigned char control[kControlSize];
    Prepare(reply, message, iov, control);
    for (;;) {
      if (sendmsg(socket.native_handle(), &message.msg_hdr, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
        break;
      }
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) break;  // this reply is lost, as a failed send
      auto [ec] =
          co_await socket.async_wait(Descriptor::wait_write, asio::as_tuple(asio::use_awaitable));
      // A failed wait, such as one cancelled when the socket closes, drops this reply and those
      // after it.
      if (ec) co_return;
    }
  }
}

}  // namespace

void UdpOutbox::AddLine(std::string_view line) {
  lines_.append(line);
  Schedule();
}

template <class EncodeInto>
bool UdpOutbox::Queue(EncodeInto encode, const sockaddr* peer, socklen_t peer_length,
                      const LocalAddress& local) {
  // Slots from queued_ onward are spare: they stay in the vector so that their wire buffers can be
  // reused.
  if (queued_ == replies_.size()) replies_.emplace_back();
  Reply& slot = replies_[queued_];
  const size_t limit = peer->sa_family == AF_INET6 ? kMaxDatagram6 : kMaxDatagram4;
  // On failure queued_ has not moved, so the next reply simply overwrites this slot.
  if (!encode(slot.wire) || slot.wire.size() > limit) return false;
  slot.peer_length = std::min<socklen_t>(peer_length, sizeof slot.peer);
  std::memcpy(&slot.peer, peer, slot.peer_length);
  slot.local = local;
  ++queued_;
  Schedule();
  return true;
}

bool UdpOutbox::AddReply(const dnswire::Message& reply, const sockaddr* peer, socklen_t peer_length,
                         const LocalAddress& local) {
  return Queue([&](std::vector<uint8_t>& wire) { return dnswire::Encode(reply, wire); }, peer,
               peer_length, local);
}

bool UdpOutbox::AddAnswer(const dnswire::SingleAnswer& answer, const sockaddr* peer,
                          socklen_t peer_length, const LocalAddress& local) {
  return Queue([&](std::vector<uint8_t>& wire) { return dnswire::EncodeSingleAnswer(answer, wire); },
               peer, peer_length, local);
}

void UdpOutbox::Schedule() {
  // A posted flush takes everything queued before it runs, so one is enough.
  if (batch_open_ || flush_posted_) return;
  flush_posted_ = true;
  asio::post(io_, [this] {
    flush_posted_ = false;
    Flush();
  });
}

void UdpOutbox::Flush() {
  // The lines first: each must be written before its own reply leaves.
  if (!lines_.empty()) {
    sink_(lines_);
    lines_.clear();
  }
  SendReplies();
}

void UdpOutbox::SendReplies() {
  std::array<mmsghdr, kSendBatch> messages;
  std::array<iovec, kSendBatch> iov;
  alignas(cmsghdr) unsigned char control[kSendBatch][kControlSize];
  size_t next = 0;
  while (next < queued_) {
    const size_t count = std::min(kSendBatch, queued_ - next);
    for (size_t i = 0; i < count; ++i) Prepare(replies_[next + i], messages[i], iov[i], control[i]);
    const int sent = sendmmsg(socket_.native_handle(), messages.data(),
                              static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      // A short count hides the error that stopped the call. Starting again at the first unsent
      // message brings that error out as errno.
      next += static_cast<size_t>(sent);
      continue;
    }
    if (sent == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // With 100 replies queued, calls that send 64 and then 10 leave next at 74, and the last 26
      // move out. The coroutine must own them, because these slots are refilled while it waits.
      std::vector<Reply> rest(std::make_move_iterator(replies_.begin() + next),
                              std::make_move_iterator(replies_.begin() + queued_));
      asio::co_spawn(io_, SendLater(socket_, std::move(rest)), asio::detached);
      break;
    }
    ++next;  // the first reply failed on its own (as a failed send, it is dropped); go on
  }
  queued_ = 0;
}

}  // namespace dnsserver
