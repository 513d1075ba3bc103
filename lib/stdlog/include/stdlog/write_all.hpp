// Writing a whole text to a descriptor: the one write loop of every console and log line.
#pragma once

#include <string_view>

namespace stdlog {

// Writes all of `text` to `fd`, going on after a short write; a failed write ends it quietly.
void WriteAll(int fd, std::string_view text);

}  // namespace stdlog
