// Keeps the records the event loop's reactor holds for its sockets together in memory.
//
// The reactor takes one record (about half a kilobyte) for each socket it watches and, once the
// socket closes, keeps it in a list for the next socket until the loop ends. Taken one at a time
// as connections arrive, each record would lie among its connection's other allocations and pin
// a page of them after the connection is gone, so the allocator could not give a flood's memory
// back. Made in batches ahead of the connections that use them, they fill pages of their own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>

namespace dnsserver {

class SocketStates {
 public:
  explicit SocketStates(boost::asio::io_context& io) : io_(io) {}

  // Makes sure the reactor holds a free record for one socket more than `open`, by opening and
  // closing a batch of sockets when it may not.
  void Reserve(size_t open);

 private:
  static constexpr size_t kBatch = 64;

  boost::asio::io_context& io_;
  size_t made_ = 0;  // records made for the batches; the reactor never frees them
};

}  // namespace dnsserver
