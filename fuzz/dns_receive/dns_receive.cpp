// Received bytes through the whole per-message path: every reply the server or the handler
// writes must encode and decode again to the same question.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>

#include "dnsserver/reply.hpp"
#include "dnsserver/serve_mux.hpp"
#include "process.hpp"

namespace {

// Stands in for a network connection: each reply is encoded, decoded and compared with what was
// handed in. A mismatch aborts, because an exception would be dropped by the detached completion
// in the entry point and the fuzzer would see no failure.
class CheckingWriter : public dnsserver::ResponseWriter {
 public:
  boost::asio::awaitable<boost::system::error_code> WriteMsg(
      const dnswire::Message& reply) override {
    std::vector<uint8_t> wire;
    // Names in a reply all come from decoding, so they must encode.
    if (!dnswire::Encode(reply, wire)) std::abort();
    dnswire::Message again;
    if (dnswire::Decode(wire, again) != dnswire::DecodeError::kNone) std::abort();
    // Equal counts must be established first, since the loop below indexes both question lists
    // with one counter. Answers are compared by count only.
    if (again.question.size() != reply.question.size() ||
        again.answer.size() != reply.answer.size()) {
      std::abort();
    }
    for (size_t i = 0; i < reply.question.size(); ++i) {
      if (again.question[i].name != reply.question[i].name ||
          again.question[i].type != reply.question[i].type ||
          again.question[i].qclass != reply.question[i].qclass) {
        std::abort();
      }
    }
    co_return boost::system::error_code();
  }
  void WriteLine(std::string_view /*line*/) override {}  // no handler here writes one
};

// Needs a request with at least one question, as it takes the first one's name for the answer.
boost::asio::awaitable<void> AnswerA(dnsserver::ResponseWriter& w,
                                     const dnswire::Message& request) {
  dnswire::Message reply;
  dnsserver::SetReply(reply, request);
  reply.header.aa = true;
  dnswire::Record record;
  record.name = request.question.front().name;
  record.type = dnswire::kTypeA;
  record.rclass = dnswire::kClassIN;
  record.ttl = 3600;
  record.rdata = {192, 0, 2, 1};
  reply.answer.push_back(std::move(record));
  co_await w.WriteMsg(reply);
}

const dnsserver::HandlerFunc& Handler() {
  static dnsserver::ServeMux mux;
  // The initializer runs once per process, so the route is registered a single time however many
  // inputs follow. The returned lambda captures nothing, as the mux is static too.
  static const dnsserver::HandlerFunc handler = [] {
    mux.Handle(".", AnswerA);
    return [](dnsserver::ResponseWriter& w, const dnswire::Message& request) {
      return mux.ServeDNS(w, request);
    };
  }();
  return handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boost::asio::io_context io;
  CheckingWriter writer;
  boost::asio::co_spawn(io, dnsserver::ProcessMessage({data, size}, writer, Handler()),
                        boost::asio::detached);
  // Once run() has used up its work the context stays stopped, and without a restart the next
  // input's coroutine would not run. The coroutine refers to the writer and the input bytes, so it
  // has to run here, before this call returns.
  io.restart();
  io.run();
  return 0;
}
