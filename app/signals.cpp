/*
 * Two separate paths handle signals. The quiet signals and SIGQUIT are blocked and then collected
 * by a detached thread with sigwaitinfo, so the dump runs as ordinary code, free of handler
 * limits. SIGINT instead has a real handler that posts a semaphore, on which WaitInterrupt sleeps;
 * SubscribeInterrupt has to run first.
 */
#include "signals.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "stdlog/write_all.hpp"

namespace signals {
namespace {

sem_t interrupt_slot;

void OnInterrupt(int) {
  int pending = 0;
  // Room for one signal: a signal that finds the slot full is dropped.
  if (sem_getvalue(&interrupt_slot, &pending) == 0 && pending == 0) sem_post(&interrupt_slot);
}

std::string ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// One line per thread of the process: its id, name and scheduler state.
std::string ThreadDump() {
  std::string dump = "SIGQUIT: quit\n\n";
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return dump;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string dir = std::string("/proc/self/task/") + entry->d_name;
    // A thread that ends during the walk may yield empty reads, so its line shows an empty name
    // and state ?.
    std::string stat = ReadSmallFile(dir + "/stat");
    // The name in parentheses may itself hold ")", so the last one is sought; in "7 (a) b) S 1"
    // the state is S.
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

void WaitQuietAndQuit(sigset_t set) {
  for (;;) {
    int signal = sigwaitinfo(&set, nullptr);
    if (signal != SIGQUIT) continue;  // SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM: no effect
    std::string dump = ThreadDump();
    stdlog::WriteAll(STDERR_FILENO, dump);
    ::_exit(2);
  }
}

}  // namespace

void HandleQuietAndQuit() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_DFL);  // a console line on a closed pipe ends the process
  std::thread(WaitQuietAndQuit, set).detach();
}

void SubscribeInterrupt() {
  // The semaphore must exist before the handler that posts to it is installed.
  sem_init(&interrupt_slot, 0, 0);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void WaitInterrupt() {
  // A wait broken off by a signal took nothing from the slot, so it is repeated.
  while (sem_wait(&interrupt_slot) != 0 && errno == EINTR) {
  }
}

}  // namespace signals
