// Length-prefixed DNS messages from a TCP stream (RFC 1035, section 4.2.2), read through a
// buffer so that queries a client sends back to back cost one read between them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dnsserver {

class FrameReader {
 public:
  // `socket` is switched to non-blocking mode; the reader must not outlive it.
  explicit FrameReader(boost::asio::ip::tcp::socket& socket);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next message, valid until the next call; nullopt when the stream fails, ends or
  // `deadline` passes before the whole message has arrived.
  boost::asio::awaitable<std::optional<std::span<const uint8_t>>> Next(
      std::chrono::steady_clock::time_point deadline);

  // True when bytes beyond the messages handed out have been read from the socket.
  bool HasUnread() const { return end_ > begin_; }

 private:
  // What the deadline timer's handler needs; it may run after the reader is gone, when `reader`
  // is null.
  struct Watch {
    FrameReader* reader;
  };

  // Reads at least one more byte into the buffer; false on failure, end of stream or deadline.
  boost::asio::awaitable<bool> Fill(std::chrono::steady_clock::time_point deadline);
  // Arms the timer for `deadline_` unless it is already armed for that time or earlier.
  void Arm();
  // The timer went off: ends a wait whose deadline has passed, else waits on for the later one.
  void OnTimer();

  boost::asio::ip::tcp::socket& socket_;
  // One timer for all of the connection's waits: a later deadline only moves a field, and the
  // timer is set again when it goes off, not for every wait.
  boost::asio::steady_timer timer_;
  std::shared_ptr<Watch> watch_;
  std::chrono::steady_clock::time_point deadline_;  // of the wait in progress
  bool waiting_ = false;  // a readability wait is in progress
  bool armed_ = false;    // the timer runs
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // the unread bytes are [begin_, end_)
  size_t end_ = 0;
};

}  // namespace dnsserver
