// The resolver's exchanges, as its queries see them: one message sent on one datagram socket,
// then every datagram that comes back, until the exchange is released or its deadline passes.
// Two backends run them, one of each per execution context: the io_uring ring (ExchangeRing)
// and the readiness set (ReadyLoop). The resolver chooses one kind when it is made.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "slot_table.hpp"
#include "stubres/socket_fd.hpp"

namespace stubres {

class Exchanges {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class Ending {
    kConnect,   // the connect failed
    kWrite,     // the send failed
    kRead,      // the receive failed
    kDeadline,  // no datagram ended the exchange before its deadline
  };

  // How an exchange ended without its answer; `error` is the failed call's errno.
  struct Ended {
    Ending how;
    int error = 0;
  };

  class Watcher {
   public:
    // A datagram came, readable only during the call. Unless the exchange is released by then,
    // the backend waits for the next one until the deadline.
    virtual void OnDatagram(ReadyToken token, std::span<const uint8_t> datagram) = 0;
    // The exchange cannot go on; the watcher releases it.
    virtual void OnEnded(ReadyToken token, Ending how, int error) = 0;

   protected:
    ~Watcher() = default;
  };

  // Connects the socket to `peer` unless that is null (the socket is connected then), sends
  // `message` and tells `watcher` of each datagram until Release, or of the end. The backend
  // takes the socket and holds `watcher` until Release (and the ring until its connect has
  // reported: `peer` must live as long as `watcher`). An exchange that cannot start gives how
  // it ended instead and takes nothing: the watcher is never called from within Start, whose
  // caller may hold the lock the watcher takes.
  virtual std::optional<Ended> Start(SocketFd& socket, const boost::asio::ip::udp::endpoint* peer,
                                     std::vector<uint8_t> message, TimePoint deadline,
                                     std::shared_ptr<Watcher> watcher, ReadyToken& token) = 0;
  // Ends the exchange, closes its socket and drops its watcher; a token that names no exchange
  // any more does nothing.
  virtual void Release(ReadyToken token) = 0;

 protected:
  ~Exchanges() = default;
};

// The exchanges of the context an executor belongs to, of the kind the resolver chose.
using ExchangesOf = Exchanges& (*)(const boost::asio::any_io_executor& executor);

// The context's ring where `ring` is asked for and the kernel gives one, else its readiness set.
ExchangesOf ChooseExchanges(bool ring);

}  // namespace stubres
