// Request bytes through the connection engine, delivered in pieces whose size the first byte
// picks. Checks that the engine consumes no more than it is given, never answers after it has
// decided to close, and replies identically however the bytes are split.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "httpserver/router.hpp"
#include "session.hpp"

namespace {

const httpserver::Router& FuzzRouter() {
  static httpserver::Router* router = [] {
    auto* r = new httpserver::Router;
    r->HandleFunc("/", [](httpserver::ResponseWriter& w, const httpserver::Request&) {
      w.Write("Hello, World!");
    });
    r->HandleFunc("/bin/", [](httpserver::ResponseWriter& w, const httpserver::Request& req) {
      w.Write(req.target);
    });
    return r;
  }();
  return *router;
}

// Strips the Date values, the one part of a reply that depends on the clock.
std::string WithoutDates(std::string reply) {
  for (size_t at = reply.find("\r\nDate: "); at != std::string::npos;
       at = reply.find("\r\nDate: ", at + 2)) {
    size_t end = reply.find("\r\n", at + 2);
    reply.erase(at + 8, end - (at + 8));
  }
  return reply;
}

std::string Serve(std::string_view input, size_t piece, bool& done) {
  httpserver::Session session(FuzzRouter());
  std::string pending, output;
  size_t at = 0;
  do {
    std::string_view next = input.substr(at, piece);
    pending.append(next);
    at += next.size();
    size_t used = session.Feed(pending, at == input.size(), output);
    if (used > pending.size()) std::abort();
    pending.erase(0, used);
  } while (!session.done() && at < input.size());
  done = session.done();
  return WithoutDates(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 64 + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  bool whole_done = false, split_done = false;
  std::string whole = Serve(input, input.size() + 1, whole_done);
  std::string split = Serve(input, piece, split_done);
  if (whole != split || whole_done != split_done) std::abort();
  return 0;
}
