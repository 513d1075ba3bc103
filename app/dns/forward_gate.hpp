// Whether a query that the table cannot answer may go upstream. One refused is answered SERVFAIL
// at once, with nothing sent: it would come back to this daemon (a forwarding loop), or the
// lookups in flight are at their bound. Refuse is the one place that decides, so a counter of
// refusals by reason hooks there.
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "dnsserver/response_writer.hpp"

namespace dns {

enum class Refusal {
  kLoop,   // the upstream is this daemon, or the query is one of its own lookups come back
  kLimit,  // the lookups in flight are at their bound
};

// At most one logger line per `interval`, from any thread.
class LogEvery {
 public:
  explicit LogEvery(std::chrono::seconds interval) : interval_(interval) {}
  void Print(std::string_view message);

 private:
  std::chrono::seconds interval_;
  std::atomic<std::chrono::steady_clock::rep> next_{0};
};

class ForwardGate {
 public:
  static constexpr std::chrono::seconds kLogInterval{10};

  // `self_upstream`: the upstream is this daemon itself; `upstream`: the upstream address
  // ("host:port"); `bound`: the lookups that may be in flight at once.
  ForwardGate(bool self_upstream, std::string_view upstream, std::size_t bound);

  // A lookup's place among those in flight, given back when it goes.
  class Place {
   public:
    explicit Place(ForwardGate* gate = nullptr) : gate_(gate) {}
    Place(Place&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        GiveBack();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Place() { GiveBack(); }

   private:
    void GiveBack() {
      if (gate_) gate_->in_flight_.fetch_sub(1, std::memory_order_relaxed);
    }

    ForwardGate* gate_;
  };

  // Why the query `w` answers must not go upstream; none, and `place` taken for its lookup,
  // when it may. Logs a refusal, at most once per kLogInterval for each reason.
  std::optional<Refusal> Refuse(const dnsserver::ResponseWriter& w, Place& place);

  bool self_upstream() const { return self_upstream_; }

 private:
  bool FromOwnLookup(const dnsserver::ResponseWriter& w);

  bool self_upstream_;
  // The upstream's address when it is a literal address of another host: a query from there
  // for a name this daemon would ask it for is that host forwarding to us what we forward to it.
  std::optional<boost::asio::ip::address> remote_upstream_;
  std::size_t bound_;
  std::atomic<std::size_t> in_flight_{0};
  LogEvery loop_log_{kLogInterval};
  LogEvery limit_log_{kLogInterval};
};

}  // namespace dns
