/*
 * Learns which local address the kernel uses towards an upstream and binds sockets to it.
 * KernelSource asks the kernel through a short-lived connected UDP socket; SourceFor puts a small
 * per-thread cache in front of it, which needs no lock. BindToSource uses the cached answer and
 * drops it when binding fails.
 */
#include "source_address.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "stubres/dial.hpp"

namespace stubres {
namespace {

using boost::asio::ip::udp;

// Long enough that a busy resolver learns an address once per several thousand exchanges,
// short enough that a changed route or address is followed soon.
constexpr auto kSourceLifetime = std::chrono::seconds(5);
constexpr size_t kMaxUpstreams = 8;

struct LearnedSource {
  udp::endpoint upstream;
  udp::endpoint source;  // port 0
  Clock::time_point learned;
};

std::vector<LearnedSource>& Learned() {
  thread_local std::vector<LearnedSource> learned;
  return learned;
}

std::optional<udp::endpoint> SourceFor(const udp::endpoint& upstream) {
  std::vector<LearnedSource>& learned = Learned();
  const Clock::time_point now = Clock::now();
  auto entry = std::find_if(learned.begin(), learned.end(),
                            [&](const LearnedSource& e) { return e.upstream == upstream; });
  if (entry != learned.end() && now - entry->learned < kSourceLifetime) return entry->source;
  std::optional<udp::endpoint> source = KernelSource(upstream);
  // A stale entry goes even when the kernel gave no answer, so an expired address is not kept.
  // Erasing before the size check also lets a refresh in a full list of 8 go through without
  // evicting another upstream.
  if (entry != learned.end()) learned.erase(entry);
  if (!source) return std::nullopt;
  // New and refreshed entries are appended, so the front holds the one learned longest ago,
  // whatever its recent use.
  if (learned.size() == kMaxUpstreams) learned.erase(learned.begin());  // the oldest
  learned.push_back({upstream, *source, now});
  return source;
}

void Forget(const udp::endpoint& upstream) {
  std::erase_if(Learned(), [&](const LearnedSource& e) { return e.upstream == upstream; });
}

}  // namespace

std::optional<udp::endpoint> KernelSource(const udp::endpoint& destination) {
  int fd = ::socket(destination.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  udp::endpoint local;
  socklen_t length = static_cast<socklen_t>(local.capacity());
  // Connecting a UDP socket makes the kernel choose a route and local address, which getsockname
  // can read only afterwards.
  bool known = ::connect(fd, destination.data(), static_cast<socklen_t>(destination.size())) == 0 &&
               ::getsockname(fd, local.data(), &length) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  // The call wrote the real address length; the endpoint must take it over before its size is
  // passed to bind.
  local.resize(length);
  // Drops the probe socket's own port, so that a later bind with this endpoint gets a free one.
  local.port(0);
  return local;
}

void BindToSource(int fd, const udp::endpoint& upstream) {
  std::optional<udp::endpoint> source = SourceFor(upstream);
  if (!source) return;
  if (::bind(fd, source->data(), static_cast<socklen_t>(source->size())) != 0)
    Forget(upstream);  // the address went away: learn it again next time
}

}  // namespace stubres
