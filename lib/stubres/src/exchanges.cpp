#include "exchanges.hpp"

#include "ready_loop.hpp"
#if YAMLDNS_RESOLVER_RING
#include "exchange_ring.hpp"
#endif

namespace stubres {
namespace {

Exchanges& ReadinessSet(const boost::asio::any_io_executor& executor) {
  return ReadyLoop::For(executor);
}

#if YAMLDNS_RESOLVER_RING
// The ring is tried once per context; where the kernel gives none, for good, the set serves.
Exchanges& RingWhereGiven(const boost::asio::any_io_executor& executor) {
  if (ExchangeRing* ring = ExchangeRing::For(executor)) return *ring;
  return ReadyLoop::For(executor);
}
#endif

}  // namespace

ExchangesOf ChooseExchanges(bool ring) {
#if YAMLDNS_RESOLVER_RING
  if (ring) return RingWhereGiven;
#else
  (void)ring;  // built without the ring
#endif
  return ReadinessSet;
}

}  // namespace stubres
