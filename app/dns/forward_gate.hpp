// Whether a query that the table cannot answer may go upstream. One refused is answered SERVFAIL
// at once, with nothing sent: it would come back to this daemon (a forwarding loop), or the
// lookups in flight are at their bound. Refuse is the one place that decides; the monitor's
// count of upstream failures by reason takes its answer.
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "confstore/store.hpp"
#include "dnsserver/response_writer.hpp"

namespace dns {

enum class Refusal {
  kLoop,   // the upstream is this daemon, or the query is one of its own lookups come back
  kLimit,  // the lookups in flight are at their bound
};

inline constexpr std::chrono::seconds kRefusalLogInterval{10};

// At most one logger line per kRefusalLogInterval, from any thread. A copy starts afresh.
class LogEvery {
 public:
  LogEvery() = default;
  LogEvery(const LogEvery&) {}
  LogEvery& operator=(const LogEvery&) { return *this; }
  // True for the one caller whose line is due: only it builds and prints the line.
  bool Due();

 private:
  std::atomic<std::chrono::steady_clock::rep> next_{0};
};

// The loop rules of one configuration, built with its answers.
class LoopRule {
 public:
  LoopRule() = default;  // no upstream that loops
  explicit LoopRule(const confstore::Store& store);

  // The upstream is this daemon itself (IsSelfUpstream): nothing may go upstream.
  bool self_upstream() const { return self_upstream_; }
  // The query `w` answers is one of our own exchanges come back (from the address and port of
  // one still in flight), or comes from the upstream itself when that is another host; logged.
  bool Loops(const dnsserver::ResponseWriter& w) const;

 private:
  bool self_upstream_ = false;
  // The upstream's address when it is a literal address of another host: a query from there
  // for a name this daemon would ask it for is that host forwarding to us what we forward to it.
  std::optional<boost::asio::ip::address> remote_upstream_;
  mutable LogEvery log_;
};

// The upstream lookups in flight, process-wide whatever the configuration: every one holds at
// most two descriptors, and at `bound` no other may start.
class LookupPlaces {
 public:
  explicit LookupPlaces(std::size_t bound) : bound_(bound) {}

  // One lookup's place, given back when it goes.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : places_(std::exchange(other.places_, nullptr)) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        GiveBack();
        places_ = std::exchange(other.places_, nullptr);
      }
      return *this;
    }
    ~Place() { GiveBack(); }

   private:
    friend class LookupPlaces;
    explicit Place(LookupPlaces* places) : places_(places) {}
    void GiveBack() {
      if (places_) places_->in_flight_.fetch_sub(1, std::memory_order_relaxed);
    }
    LookupPlaces* places_ = nullptr;
  };

  // A place in `place`, or false at the bound (logged).
  bool Take(Place& place);

 private:
  std::size_t bound_;
  std::atomic<std::size_t> in_flight_{0};
  LogEvery log_;
};

// Why the query `w` answers, for a name that would go upstream, must not go; none, and a place
// taken for its lookup, when it may.
std::optional<Refusal> Refuse(const LoopRule& loops, LookupPlaces& places,
                              const dnsserver::ResponseWriter& w, LookupPlaces::Place& place);

}  // namespace dns
