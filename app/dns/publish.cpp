#include <future>

#include "dns/dns.hpp"

namespace dns {
namespace {

// Opens when the last share of it goes: the posted copies go once each worker has run them, or
// when a worker's loop ends without running them.
struct Gate {
  std::promise<void> opened;
  ~Gate() { opened.set_value(); }
};

}  // namespace

void Publish(DNS& dns, std::unique_ptr<const Answers> next) {
  if (next != nullptr) {
    dns.type_a_size.store(next->Records.TypeA.size());
    dns.type_ns_size.store(next->Records.TypeNS.size());
  }
  std::unique_ptr<const Answers> previous(
      dns.Live.exchange(next.release(), std::memory_order_acq_rel));
  auto gate = std::make_shared<Gate>();
  std::future<void> passed = gate->opened.get_future();
  // A handler reads the answers only between two tasks of its worker's loop: once this task has
  // run there, no handler of that worker holds the previous ones.
  (void)dns.Server.server->RunOnEveryWorker([gate] {});
  gate.reset();
  passed.wait();
  const std::unique_lock side(dns.side_readers);
  previous.reset();
}

}  // namespace dns
