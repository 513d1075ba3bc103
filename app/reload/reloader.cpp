#include "reload/reloader.hpp"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "dns/settings.hpp"
#include "monitor/registry.hpp"
#include "reload/candidate.hpp"
#include "reload/directory_watch.hpp"
#include "reload/reload_metrics.hpp"
#include "stdlog/stdlog.hpp"

namespace reload {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> request_fd{-1};  // an eventfd, once a reload runs

// What a candidate's name leads to: another one, or other content in the same one.
struct Identity {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Identity& o) const {
    return path == o.path && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// `search` is a store set up as the daemon's, never read: only its candidate search is used.
Identity IdentityOf(const confstore::Store& search) {
  const std::vector<std::string> candidates = search.Candidates();
  Identity identity;
  if (candidates.empty()) return identity;
  identity.path = candidates.front();
  struct stat st {};
  if (stat(identity.path.c_str(), &st) == 0) {
    identity = {identity.path, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  return identity;
}

double SecondsOf(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

std::string Took(Clock::duration elapsed) {
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  char text[32];
  if (ms < 1000) {
    std::snprintf(text, sizeof text, "%.1f ms", ms);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
  }
  return text;
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The keys that take effect only at start, where `next` differs from what is served.
std::string RestartKeys(const dns::DNS& dns, const std::optional<std::string>& monitor_listen,
                        const confstore::Store& next) {
  std::string keys;
  const auto add = [&keys](const char* key) {
    keys += (keys.empty() ? "" : ", ") + std::string(key);
  };
  if (dns::ListenAddress(next) != dns.Server.server->Addr) add("port");
  if (dns::NetworkName(next) != dns.Server.server->net) add("network");
  if (dns::MonitorListen(next) != monitor_listen) add("monitor.listen");
  if (!dns::ReloadOn(next)) add("reload");
  return keys;
}

class Reloader {
 public:
  explicit Reloader(dns::DNS& dns)
      : dns_(dns),
        upstream_(dns::UpstreamAddress(*dns.Config.store)),
        monitor_listen_(dns::MonitorListen(*dns.Config.store)),
        metrics_(std::make_shared<ReloadMetrics>(SecondsOf(dns.Config.read_at))) {
    dns::ConfigureStore(search_, "./dns.yml");
    seen_ = IdentityOf(search_);
  }

  const std::shared_ptr<ReloadMetrics>& metrics() const { return metrics_; }

  std::optional<std::string> Open() {
    if (auto failure = watch_.Open(".")) return failure;
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) return std::string("eventfd: ") + std::strerror(errno);
    request_fd.store(wake_);
    return std::nullopt;
  }

  void Run() {
    for (;;) {
      bool asked = false;
      if (!Wait(-1, asked)) continue;
      // Quiet for kQuietMs: the last of a burst of changes is the one read.
      while (Wait(kQuietMs, asked)) {
      }
      Reload(asked);
    }
  }

 private:
  // Waits up to `timeout_ms` for a change that concerns the configuration or a request; true
  // when one came. `asked` is set on a request.
  bool Wait(int timeout_ms, bool& asked) {
    pollfd fds[2] = {{watch_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready <= 0) return false;
    bool changed = false;
    if ((fds[0].revents & POLLIN) != 0) changed = watch_.Drain();
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      if (read(wake_, &count, sizeof count) == sizeof count) asked = changed = true;
    }
    return changed;
  }

  void Reload(bool asked) {
    const Identity now = IdentityOf(search_);
    // A change beside the file (an editor's backup, a second write of the same bytes' time)
    // that leaves it as last read is no reload.
    if (!asked && now == seen_) return;
    seen_ = now;
    const Clock::time_point start = Clock::now();
    // The previous store is not read again: its tree goes before the new one is built, and one
    // that only searches stands in its place meanwhile.
    auto searching = std::make_shared<confstore::Store>();
    dns::ConfigureStore(*searching, "./dns.yml");
    {
      const std::unique_lock side(dns_.side_readers);
      dns_.Config.store = std::move(searching);
    }
    Candidate candidate = CheckCandidate();
    const std::string& file = candidate.file;
    if (!candidate.store) {
      metrics_->Refused();
      stdlog::Print("reload of " + file + " refused: " + candidate.refusal);
      return;
    }
    const std::string restart = RestartKeys(dns_, monitor_listen_, *candidate.store);
    std::unique_ptr<dns::Answers> next = std::move(candidate.answers);
    const std::size_t names = next->Records.TypeA.size();
    const std::size_t ns = next->Records.TypeNS.size();
    const std::string upstream = next->Upstream;
    // The same upstream keeps its resolver: only this thread replaces the answers.
    if (upstream == upstream_) next->Resolver = dns_.Now().Resolver;
    upstream_ = upstream;
    dns::Publish(dns_, std::move(next));
    {
      const std::unique_lock side(dns_.side_readers);
      dns_.Config.store = std::move(candidate.store);
      dns_.Config.read_at = std::chrono::system_clock::now();
    }
    dns_.Config.loaded.store(true);
    const Clock::duration took = Clock::now() - start;
    metrics_->Applied(SecondsOf(std::chrono::system_clock::now()));
    malloc_trim(0);  // the previous tables' pages go back to the system
    stdlog::Print("reload of " + file + " applied: " + Count(names, "name", "names") + ", " +
                  Count(ns, "NS entry", "NS entries") + ", upstream " + upstream + ", in " +
                  Took(took));
    if (!restart.empty()) {
      stdlog::Print("reload of " + file + ": " + restart + " need" +
                    (restart.find(',') == std::string::npos ? "s" : "") +
                    " a restart to change; serving " + dns_.Server.server->net + " " +
                    dns_.Server.server->Addr + " as before");
    }
  }

  dns::DNS& dns_;
  DirectoryWatch watch_;
  confstore::Store search_;
  int wake_ = -1;
  Identity seen_;
  std::string upstream_;                             // of the answers in effect
  const std::optional<std::string> monitor_listen_;  // as read at start
  std::shared_ptr<ReloadMetrics> metrics_;
};

}  // namespace

std::optional<std::string> Start(dns::DNS& dns) {
  auto* reloader = new Reloader(dns);  // lives until the process ends
  if (auto failure = reloader->Open()) {
    delete reloader;
    return failure;
  }
  monitor::Register(reloader->metrics());  // collected only where the monitor runs
  std::thread([reloader] {
    pthread_setname_np(pthread_self(), "reload");  // as thread dumps and ps show it
    reloader->Run();
  }).detach();
  return std::nullopt;
}

void Request() {
  const int fd = request_fd.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

}  // namespace reload
