/*
 * Builds and takes apart the address and error texts. Splitting checks only the colons and
 * brackets, so a host or port it returns may be empty or meaningless; ParsePort is the separate
 * numeric check. Joining adds the brackets that splitting removes, which lets an IPv6 host survive
 * the round trip.
 */
#include "netutil/netutil.hpp"

#include <cctype>
#include <cstring>

namespace netutil {

std::string ErrnoText(int err) {
  char buffer[128];
  // The GNU strerror_r returns the text and may leave `buffer` unused, so the returned pointer is
  // what must be read.
  std::string text = strerror_r(err, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string OpError(std::string_view op, std::string_view net, std::string_view addr,
                    std::string_view syscall, std::string_view reason) {
  std::string text(op);
  text.append(" ").append(net);
  if (!addr.empty()) text.append(" ").append(addr);
  text.append(": ");
  if (!syscall.empty()) text.append(syscall).append(": ");
  return text.append(reason);
}

std::optional<HostPort> SplitHostPort(std::string_view text, std::string* error) {
  auto fail = [&](const char* reason) -> std::optional<HostPort> {
    // The address follows the reason, as in "missing port in address localhost".
    if (error) *error = std::string(reason) + " " + std::string(text);
    return std::nullopt;
  };
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // This test must come before the next one, which reads the byte after the bracket.
    if (close + 1 == text.size()) return fail("missing port in address");
    // In "[::1]:53" the bracket is at 4 and the last colon at 5. In "[::1]:53:1" the last colon is
    // at 8, and the colon at 5 makes it "too many colons".
    if (close + 1 != colon) {
      return fail(text[close + 1] == ':' ? "too many colons in address"
                                         : "missing port in address");
    }
    host = text.substr(1, close - 1);
    if (host.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  } else {
    host = text.substr(0, colon);
    // An IPv6 address without brackets ends here: "::1" splits at its second colon and leaves ":"
    // as the host.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
    if (host.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  }
  std::string_view port = text.substr(colon + 1);
  if (port.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  if (port.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  return HostPort{std::string(host), std::string(port)};
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros count towards
  // the limit: "00053" is 53, "000053" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string text;
  // The host must come without brackets; "[::1]" holds colons too and would get a second pair.
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text.append(":").append(port);
}

}  // namespace netutil
