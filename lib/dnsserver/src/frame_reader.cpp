/*
 * Cuts a TCP byte stream into messages, each preceded by a two-byte length. Next hands out a
 * message already whole in the buffer without touching the socket; otherwise it makes room and has
 * Fill read more. Fill reads first and waits for readability only when nothing is there, while a
 * single timer, shared by successive waits, cancels a wait that passes its deadline.
 */
#include "frame_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

namespace dnsserver {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr size_t kInitialBuffer = 4096;
constexpr size_t kLengthSize = 2;

}  // namespace

FrameReader::FrameReader(asio::ip::tcp::socket& socket)
    : socket_(socket),
      timer_(socket.get_executor()),
      watch_(std::make_shared<Watch>(Watch{this})),
      buffer_(kInitialBuffer) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

// A timer handler already queued can still run after this; it holds the Watch, not the reader, and
// stops at the null.
FrameReader::~FrameReader() { watch_->reader = nullptr; }

asio::awaitable<std::optional<std::span<const uint8_t>>> FrameReader::Next(
    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const size_t available = end_ - begin_;
    if (available >= kLengthSize) {
      // Big-endian: bytes 0x01 0x2C give 300, so the frame takes 302 bytes.
      const size_t length = size_t{buffer_[begin_]} << 8 | buffer_[begin_ + 1];
      if (available >= kLengthSize + length) {
        const std::span<const uint8_t> message(buffer_.data() + begin_ + kLengthSize, length);
        begin_ += kLengthSize + length;
        co_return message;
      }
      if (buffer_.size() - begin_ < kLengthSize + length) {
        // Make room for the whole frame at the front of the buffer.
        std::memmove(buffer_.data(), buffer_.data() + begin_, available);
        begin_ = 0;
        end_ = available;
        if (buffer_.size() < kLengthSize + length) buffer_.resize(kLengthSize + length);
      }
    } else if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (begin_ + kLengthSize > buffer_.size()) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, available);
      begin_ = 0;
      end_ = available;
    }
    if (!co_await Fill(deadline)) co_return std::nullopt;
  }
}

asio::awaitable<bool> FrameReader::Fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    boost::system::error_code ec;
    const size_t n =
        socket_.read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_), ec);
    if (!ec) {
      end_ += n;
      co_return true;
    }
    // End of stream is an error too, so it ends here.
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
    // Nothing there yet: wait for readability; the timer cancels the wait at the deadline.
    if (Clock::now() >= deadline) co_return false;
    deadline_ = deadline;
    waiting_ = true;
    Arm();
    auto [wait_ec] = co_await socket_.async_wait(asio::socket_base::wait_read,
                                                 asio::as_tuple(asio::use_awaitable));
    waiting_ = false;
    if (wait_ec) co_return false;
  }
}

void FrameReader::Arm() {
  // Armed for second 10 with a new deadline of 12, the timer stays; at 10 OnTimer sets it for 12.
  if (armed_ && timer_.expiry() <= deadline_) return;  // goes off in time; OnTimer waits on
  armed_ = true;
  timer_.expires_at(deadline_);
  timer_.async_wait([watch = watch_](boost::system::error_code ec) {
    // Cancelled: set again for an earlier time, or the connection is gone.
    if (ec || watch->reader == nullptr) return;
    // Cleared first, or Arm would take the expired timer for a running one and the wait would lose
    // its deadline.
    watch->reader->armed_ = false;
    watch->reader->OnTimer();
  });
}

void FrameReader::OnTimer() {
  if (!waiting_) return;  // the next wait arms the timer again
  if (Clock::now() >= deadline_) {
    boost::system::error_code ignored;
    // The pending wait in Fill then completes with an error, and Fill returns false.
    socket_.cancel(ignored);
    return;
  }
  Arm();
}

}  // namespace dnsserver
