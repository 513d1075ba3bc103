// The monitor's address rule, which the daemon and the checker share.
#include <gtest/gtest.h>

#include "dns/settings.hpp"

namespace dns {
namespace {

// An empty expected text means the address is accepted; otherwise the whole message is compared,
// quoted part included. An empty host passes, a host name does not even if it would resolve, and a
// missing port is reported before the host is judged, as the bare 9153 shows.
TEST(MonitorListenTest, AcceptsAddressesAndNamesWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {":9153", ""},
      {"127.0.0.1:9153", ""},
      {"[::1]:9153", ""},
      {"0.0.0.0:1", ""},
      {":65535", ""},
      {":0", "port \"0\" is not a number from 1 to 65535"},
      {":65536", "port \"65536\" is not a number from 1 to 65535"},
      {":-1", "port \"-1\" is not a number from 1 to 65535"},
      {":", "port \"\" is not a number from 1 to 65535"},
      {"localhost:9153", "host \"localhost\" is not an IP address"},
      {"1.2.3:9153", "host \"1.2.3\" is not an IP address"},
      {"9153", "missing port in address 9153"},
      {"", "missing port in address "},
      {"::1:9153", "too many colons in address ::1:9153"},
  };
  // The address is streamed so that a failing row names itself.
  for (auto [listen, problem] : cases) EXPECT_EQ(MonitorListenProblem(listen), problem) << listen;
}

}  // namespace
}  // namespace dns
