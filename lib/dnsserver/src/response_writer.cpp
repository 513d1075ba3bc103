#include "dnsserver/response_writer.hpp"

#include <unistd.h>

#include "console.hpp"

namespace dnsserver {

void WriteStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;  // a failed console write is ignored
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void ResponseWriter::WriteConsole(std::string_view line) { WriteStdout(line); }

}  // namespace dnsserver
