// Shared pieces of the DNS server tests: running a coroutine, a capturing reply channel and
// query bytes.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "dnsserver/response_writer.hpp"
#include "dnswire/message.hpp"

namespace dnsserver::testing {

// Runs `task` to completion on a private event loop; its exception, if any, is rethrown.
inline void RunTask(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// Keeps every reply written to it, both as given and as it would go on the wire.
class CapturingWriter : public ResponseWriter {
 public:
  boost::asio::awaitable<boost::system::error_code> WriteMsg(
      const dnswire::Message& reply) override {
    std::vector<uint8_t> wire;
    if (!dnswire::Encode(reply, wire)) {
      co_return make_error_code(boost::system::errc::bad_message);
    }
    replies.push_back(reply);
    wires.push_back(std::move(wire));
    co_return boost::system::error_code();
  }
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }

  std::vector<dnswire::Message> replies;
  std::vector<std::vector<uint8_t>> wires;
  std::vector<std::string> lines;
};

inline dnswire::Message Query(std::string name, uint16_t type = dnswire::kTypeA) {
  dnswire::Message query;
  query.header.id = 0x1234;
  query.header.rd = true;
  query.question.push_back({std::move(name), type, dnswire::kClassIN});
  return query;
}

inline dnswire::Record MakeRecord(std::string name, uint16_t type, uint16_t rclass, uint32_t ttl,
                                  std::vector<uint8_t> rdata) {
  dnswire::Record record;
  record.name = std::move(name);
  record.type = type;
  record.rclass = rclass;
  record.ttl = ttl;
  record.rdata = std::move(rdata);
  return record;
}

inline std::vector<uint8_t> Wire(const dnswire::Message& message) {
  std::vector<uint8_t> wire;
  if (!dnswire::Encode(message, wire)) throw std::runtime_error("test message not encodable");
  return wire;
}

// Overwrites one of the header's four counts (0 QDCOUNT ... 3 ARCOUNT) in encoded bytes.
inline std::vector<uint8_t> WithCount(std::vector<uint8_t> wire, int index, uint16_t count) {
  wire[4 + 2 * index] = static_cast<uint8_t>(count >> 8);
  wire[5 + 2 * index] = static_cast<uint8_t>(count);
  return wire;
}

}  // namespace dnsserver::testing
