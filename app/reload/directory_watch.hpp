// The configuration's directory under inotify: the directory, not the file, so that an editor's
// rename over the file, an in-place write, a deletion and re-creation, and the swap of a
// Kubernetes ConfigMap's "..data" link are all seen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reload {

class DirectoryWatch {
 public:
  DirectoryWatch() = default;
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Starts watching `dir`; the system's reason when it cannot.
  std::optional<std::string> Open(const std::string& dir);

  // The descriptor to wait on (readable when events are queued).
  int fd() const { return fd_; }

  // Reads the queued events without waiting; true when one of them may change what the daemon
  // reads: a configuration candidate ("dns" or "dns.*") or a ConfigMap's "..*" entry.
  bool Drain();

  static bool Concerns(std::string_view name);

 private:
  int fd_ = -1;
};

}  // namespace reload
