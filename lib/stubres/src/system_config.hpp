// The parsed copies of the three system files, shared by every lookup of a resolver and read
// again when they change.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hosts_file.hpp"
#include "nsswitch.hpp"
#include "resolv_conf.hpp"
#include "stubres/dial.hpp"
#include "stubres/resolver.hpp"

namespace stubres {

// What one lookup works from; the copies stay valid while the files are read again.
struct ConfigSnapshot {
  std::shared_ptr<const std::vector<Source>> order;
  std::shared_ptr<const ResolvConf> conf;
  std::shared_ptr<const HostsTable> hosts;
};

class SystemConfig {
 public:
  explicit SystemConfig(SystemFiles files) : files_(std::move(files)) {}

  // Reads the files on the first call; afterwards looks at them again at most every 5 seconds
  // (the hosts file also on every call while it lists no name).
  ConfigSnapshot Current(Clock::time_point now);

  // The server entry index at which the next query starts: always 0 without "rotate".
  size_t NextStart(const ResolvConf& conf);

 private:
  struct Stamp {
    bool exists = false;
    timespec mtime{};
    off_t size = 0;
    bool SameTime(const Stamp& other) const;
  };
  static Stamp StatFile(const std::string& path);
  void ReadNsswitch(const Stamp& stamp);
  void ReadResolvConf(const Stamp& stamp);
  void ReadHosts(const Stamp& stamp);

  const SystemFiles files_;
  std::mutex mutex_;
  bool loaded_ = false;
  Clock::time_point checked_at_;
  Stamp nsswitch_stamp_, resolv_stamp_, hosts_stamp_;
  ConfigSnapshot current_;
  size_t rotation_ = 0;
};

}  // namespace stubres
