// The wait both exchange backends keep on their one descriptor (the ring's, the readiness set's).
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

namespace stubres {

// Calls `on_ready` each time `descriptor` becomes readable, until a wait fails (the descriptor
// closed or the context ended). The wait is asked again before `on_ready` runs, so that what
// comes while it runs wakes the next wait: the reactor reports the readiness by edge.
template <typename OnReady>
void OnEachReadiness(boost::asio::posix::stream_descriptor& descriptor, OnReady on_ready) {
  descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [&descriptor, on_ready](boost::system::error_code error) {
                          if (error) return;
                          OnEachReadiness(descriptor, on_ready);
                          on_ready();
                        });
}

}  // namespace stubres
