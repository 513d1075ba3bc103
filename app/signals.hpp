// The process's signal handling.
#pragma once

namespace signals {

// Catches SIGUSR1, SIGUSR2, SIGALRM and SIGVTALRM without effect, and makes SIGQUIT write a dump
// of the running threads to standard error and exit with status 2. Call before any thread starts:
// the blocked mask it sets is inherited by every thread.
void HandleQuietAndQuit();

// From now on SIGUSR1 calls `action` (on the signal thread) instead of having no effect.
void OnUsr1(void (*action)());

// The one-slot interrupt queue: from Subscribe on, SIGINT is caught (even if it was ignored at
// start) instead of ending the process.
void SubscribeInterrupt();
// Waits until an interrupt has arrived.
void WaitInterrupt();

}  // namespace signals
