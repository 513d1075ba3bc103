// Address texts ("host:port", "[v6]:port") and the daemon's network error texts,
// shared by the DNS server, the HTTP server and the stub resolver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netutil {

// The system's reason for `err` in lower case, such as "address already in use".
std::string ErrnoText(int err);

// "OP NET ADDR: SYSCALL: REASON", such as "listen udp :53: bind: address already in use".
// An empty `addr` or `syscall` is left out together with its separator.
std::string OpError(std::string_view op, std::string_view net, std::string_view addr,
                    std::string_view syscall, std::string_view reason);

struct HostPort {
  std::string host;  // without brackets; empty for "every local address"
  std::string port;
};

// Splits "host:port", "[host]:port" or ":port" at the last colon. On failure gives nothing and
// sets `error` to the reason: "missing port in address", "too many colons in address",
// "missing ']' in address", "unexpected '[' in address", "unexpected ']' in address".
std::optional<HostPort> SplitHostPort(std::string_view text, std::string* error = nullptr);

// Parses a decimal port of 0..65535; nothing for any other text.
std::optional<uint16_t> ParsePort(std::string_view text);

// "host:port", with brackets around a host that holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace netutil
