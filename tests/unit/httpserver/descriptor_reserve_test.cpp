#include "descriptor_reserve.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace httpserver {
namespace {

int LowestFree(int open_fd) {
  const int fd = fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
  close(fd);
  return fd;
}

// The guard pauses exactly when the descriptor an accept would take is in the band, and lets
// accepting resume once descriptors below the band are free again.
TEST(DescriptorGuardTest, PausesAtTheBandAndResumes) {
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const int lowest = LowestFree(probe);
  ASSERT_GE(lowest, 0);
  const DescriptorGuard guard(lowest + 4 + 16, 16);  // the band starts 4 above the lowest
  EXPECT_FALSE(guard.Exhausted(probe));
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(fcntl(probe, F_DUPFD_CLOEXEC, 0));
  EXPECT_TRUE(guard.Exhausted(probe));
  close(held.front());  // a hole below the band is taken before the band
  EXPECT_FALSE(guard.Exhausted(probe));
  for (size_t i = 1; i < held.size(); ++i) close(held[i]);
  EXPECT_FALSE(guard.Exhausted(probe));
  EXPECT_EQ(guard.first_reserved(), static_cast<std::size_t>(lowest + 4));
  close(probe);
}

TEST(DescriptorGuardTest, NoDescriptorToDuplicateCountsAsExhausted) {
  const DescriptorGuard guard(1 << 20, 16);
  EXPECT_TRUE(guard.Exhausted(-1));
}

}  // namespace
}  // namespace httpserver
