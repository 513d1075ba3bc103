#include "reload/directory_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace reload {
namespace {

// Every way a name in the directory can come to point at other content. A write in progress
// (IN_MODIFY) counts too: a slow writer's file is read only once it has been quiet a while.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                             IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

}  // namespace

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> DirectoryWatch::Open(const std::string& dir) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return std::string("inotify_init1: ") + std::strerror(errno);
  if (inotify_add_watch(fd_, dir.c_str(), kEvents) < 0) {
    return "watch " + dir + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

bool DirectoryWatch::Concerns(std::string_view name) {
  return name == "dns" || name.starts_with("dns.") || name.starts_with("..");
}

bool DirectoryWatch::Drain() {
  bool concerns = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return concerns;  // EAGAIN: drained
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An overflow lost events: whatever they were, read again.
      if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && Concerns(event->name))) {
        concerns = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace reload
