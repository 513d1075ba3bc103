#include "stdlog/write_all.hpp"

#include <unistd.h>

namespace stdlog {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // a failed console or log write is ignored
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace stdlog
