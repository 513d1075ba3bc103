/*
 * Raises the soft descriptor limit to the hard one, which needs no extra privilege.
 */
#include "limits.hpp"

#include <sys/resource.h>

namespace limits {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace limits
