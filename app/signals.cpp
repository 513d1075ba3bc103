#include "signals.hpp"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "stdlog/write_all.hpp"
#include "thread_dump.hpp"

namespace signals {
namespace {

sem_t interrupt_slot;
std::atomic<void (*)()> usr1_action{nullptr};

void OnInterrupt(int) {
  int pending = 0;
  // Room for one signal: a signal that finds the slot full is dropped.
  if (sem_getvalue(&interrupt_slot, &pending) == 0 && pending == 0) sem_post(&interrupt_slot);
}

void WaitQuietAndQuit(sigset_t set) {
  for (;;) {
    int signal = sigwaitinfo(&set, nullptr);
    if (signal == SIGUSR1) {
      if (auto* action = usr1_action.load()) action();
      continue;
    }
    if (signal != SIGQUIT) continue;  // SIGUSR2, SIGALRM, SIGVTALRM: no effect
    stdlog::WriteAll(STDERR_FILENO, thread_dump::Text());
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

void OnUsr1(void (*action)()) { usr1_action.store(action); }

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
