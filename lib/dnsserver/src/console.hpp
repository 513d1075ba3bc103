// Writing console text to standard output.
#pragma once

#include <string_view>

namespace dnsserver {

// Writes all of `text` to standard output, going on after a short write; failures are ignored.
void WriteStdout(std::string_view text);

}  // namespace dnsserver
