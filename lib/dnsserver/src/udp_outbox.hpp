// The replies of one worker's UDP socket, sent together: first one call of the line sink with
// the lines gathered since the last flush, then the replies by sendmmsg. So every line leaves
// before the reply it belongs to, and a batch of queries costs one write and one sendmmsg.
#pragma once

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "dnsserver/response_writer.hpp"
#include "dnswire/message.hpp"
#include "dnswire/single_answer.hpp"
#include "packet_info.hpp"

namespace dnsserver {

class UdpOutbox {
 public:
  struct Reply {
    std::vector<uint8_t> wire;
    sockaddr_storage peer{};
    socklen_t peer_length = 0;
    LocalAddress local;
  };

  UdpOutbox(boost::asio::io_context& io, boost::asio::posix::stream_descriptor& socket,
            const LineSink& sink)
      : io_(io), socket_(socket), sink_(sink) {}

  // While a batch is open the caller flushes at its end; otherwise the first line or reply
  // queued schedules a flush on the worker's loop (answers that waited on an upstream).
  void OpenBatch() { batch_open_ = true; }
  void CloseBatch() {
    batch_open_ = false;
    Flush();
  }

  void AddLine(std::string_view line);
  // Encodes `reply` for `peer`, sent from `local`. False when it cannot be encoded or is too
  // long for one datagram: nothing is queued then.
  bool AddReply(const dnswire::Message& reply, const sockaddr* peer, socklen_t peer_length,
                const LocalAddress& local);
  // The same for the reply `answer` stands for, encoded straight into the queue.
  bool AddAnswer(const dnswire::SingleAnswer& answer, const sockaddr* peer, socklen_t peer_length,
                 const LocalAddress& local);

 private:
  // Queues the reply that `encode` writes into a slot's buffer (false: it cannot be encoded).
  template <class EncodeInto>
  bool Queue(EncodeInto encode, const sockaddr* peer, socklen_t peer_length,
             const LocalAddress& local);
  void Schedule();
  void Flush();
  void SendReplies();

  boost::asio::io_context& io_;
  boost::asio::posix::stream_descriptor& socket_;
  const LineSink& sink_;
  bool batch_open_ = false;
  bool flush_posted_ = false;
  std::string lines_;
  std::vector<Reply> replies_;  // the first `queued_` are waiting; the rest keep their capacity
  size_t queued_ = 0;
};

}  // namespace dnsserver
