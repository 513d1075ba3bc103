/*
 * Holds the parsed system files and refreshes them when their stamps change. Current does this
 * under the mutex: it loads everything on the first call, later stats the files and reads again
 * those that differ. Each reader stores a new shared object instead of changing the old one, so
 * snapshots already handed out keep their content. NextStart shares the mutex for the rotation
 * counter.
 */
#include "system_config.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace stubres {
namespace {

constexpr auto kRecheckInterval = std::chrono::seconds(5);

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file is not a failure: it gives an empty string, which the callers keep apart from
  // nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

std::string HostName() {
  char buffer[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if the call cuts it
  // off without a terminator.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

}  // namespace

// Two missing files compare equal, so an absent file is not parsed again at each check. Size is
// left to the caller; Current compares it for the hosts file.
bool SystemConfig::Stamp::SameTime(const Stamp& other) const {
  return exists == other.exists && mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec;
}

SystemConfig::Stamp SystemConfig::StatFile(const std::string& path) {
  Stamp stamp;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    stamp.exists = true;
    stamp.mtime = info.st_mtim;
    stamp.size = info.st_size;
  }
  return stamp;
}

void SystemConfig::ReadNsswitch(const Stamp& stamp) {
  // The stamp was taken before the read. If the file's time changes in between, the stored stamp
  // is the older one and the next check reads again.
  nsswitch_stamp_ = stamp;
  std::optional<std::string> content = ReadFile(files_.nsswitch);
  current_.order = std::make_shared<const std::vector<Source>>(
      ParseNsswitch(content ? std::optional<std::string_view>(*content) : std::nullopt));
}

void SystemConfig::ReadResolvConf(const Stamp& stamp) {
  resolv_stamp_ = stamp;
  std::optional<std::string> content = ReadFile(files_.resolv_conf);
  current_.conf = std::make_shared<const ResolvConf>(ParseResolvConf(
      content ? std::optional<std::string_view>(*content) : std::nullopt, HostName()));
  // Rotation starts over at the first entry of the newly read server list.
  rotation_ = 0;
}

void SystemConfig::ReadHosts(const Stamp& stamp) {
  hosts_stamp_ = stamp;
  std::optional<std::string> content = ReadFile(files_.hosts);
  current_.hosts =
      std::make_shared<const HostsTable>(content ? HostsTable(*content) : HostsTable());
}

ConfigSnapshot SystemConfig::Current(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    loaded_ = true;
    checked_at_ = now;
    ReadNsswitch(StatFile(files_.nsswitch));
    ReadResolvConf(StatFile(files_.resolv_conf));
    ReadHosts(StatFile(files_.hosts));
    return current_;
  }
  // Stands before the interval test so that names added to an empty hosts file are seen on the
  // next call.
  if (current_.hosts->Empty()) ReadHosts(StatFile(files_.hosts));
  // With the last check at 10 s, a call at 14 s gets the stored copies and one at 15 s stats the
  // files again.
  if (now - checked_at_ < kRecheckInterval) return current_;
  checked_at_ = now;
  if (Stamp stamp = StatFile(files_.nsswitch); !stamp.SameTime(nsswitch_stamp_)) {
    ReadNsswitch(stamp);
  }
  // The option comes from the copy in use: once it is loaded, removing it from the file has no
  // effect on this object.
  if (!current_.conf->no_reload) {
    if (Stamp stamp = StatFile(files_.resolv_conf); !stamp.SameTime(resolv_stamp_)) {
      ReadResolvConf(stamp);
    }
  }
  if (Stamp stamp = StatFile(files_.hosts);
      !stamp.SameTime(hosts_stamp_) || stamp.size != hosts_stamp_.size) {
    ReadHosts(stamp);
  }
  return current_;
}

size_t SystemConfig::NextStart(const ResolvConf& conf) {
  if (!conf.rotate || conf.servers.empty()) return 0;
  std::lock_guard lock(mutex_);
  // Three servers give 0, 1, 2, 0. The modulo uses the caller's own snapshot, so the index fits
  // its list even after a reload.
  return rotation_++ % conf.servers.size();
}

}  // namespace stubres
