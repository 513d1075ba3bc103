#include "socket_states.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <vector>

namespace dnsserver {

void SocketStates::Reserve(size_t open) {
  if (open < made_) return;
  std::vector<boost::asio::ip::tcp::socket> batch;
  batch.reserve(kBatch);
  for (size_t i = 0; i < kBatch; ++i) {
    boost::asio::ip::tcp::socket socket(io_);
    boost::system::error_code ec;
    // Out of descriptors, say: the connection takes a record of its own, as without the batch.
    if (socket.open(boost::asio::ip::tcp::v4(), ec)) break;
    batch.push_back(std::move(socket));
  }
  made_ += batch.size();
}

}  // namespace dnsserver
