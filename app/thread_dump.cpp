/*
 * Lists the process's threads through /proc/self/task and turns each one's stat and comm files
 * into a line of text.
 */
#include "thread_dump.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace thread_dump {
namespace {

std::string ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // A failed read counts as empty, so a thread that exits during the listing shows '?' as its
  // state.
  std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string Text() {
  std::string dump = "SIGQUIT: quit\n\n";
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return dump;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::string stat = ReadSmallFile(dir + "/stat");
    // The name may itself hold ')', so the last one ends it: in "7 (a) b) S 1" that is index 7,
    // and the state is at 9.
    size_t close_paren = stat.rfind(')');
    char state = close_paren != std::string::npos && close_paren + 2 < stat.size()
                     ? stat[close_paren + 2]
                     : '?';
    dump += "thread " + std::string(entry->d_name) + " [" + ReadSmallFile(dir + "/comm") +
            "]: state " + state + "\n";
  }
  ::closedir(tasks);
  return dump;
}

}  // namespace thread_dump
