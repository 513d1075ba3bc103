// How many descriptors the test process has open, to see that what a test opened is closed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace stubres {

inline size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

}  // namespace stubres
