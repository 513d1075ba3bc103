/*
 * Sizes the worker pool from the CPUs available and sorts socket errors into those worth retrying
 * and those that end serving.
 */
#include "netutil/serving.hpp"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace netutil {

unsigned WorkerCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    if (int count = CPU_COUNT(&cpus); count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the affinity call fails, as it does if the kernel's mask is larger than
  // cpu_set_t; hardware_concurrency may return 0 for unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

bool IsTemporary(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ETIMEDOUT:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case EPERM:
      return true;
    default:
      return false;
  }
}

bool IsTemporary(const boost::system::error_code& ec) {
  // Other categories number their errors independently, so an equal value there may mean something
  // else.
  return ec.category() == boost::system::system_category() && IsTemporary(ec.value());
}

}  // namespace netutil
