// The dump of the process's threads that SIGQUIT writes before the process exits.
#pragma once

#include <string>

namespace thread_dump {

// "SIGQUIT: quit", a blank line, then one line per thread of the process: its id, name and
// scheduler state, as /proc/self/task gives them.
std::string Text();

}  // namespace thread_dump
