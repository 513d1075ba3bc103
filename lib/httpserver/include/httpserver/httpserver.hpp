// The HTTP/1.x server facility: a process-wide default router and a blocking serve call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace httpserver {

// One request as a handler sees it. The views point into the connection's receive buffer and
// are valid only while the handler runs.
struct Request {
  std::string_view method;
  std::string_view target;  // as sent: "/path?query", "*" or an absolute URI
  std::string_view path;    // the target's path in its canonical form, still %-escaped
  std::string_view query;   // after the first "?", without it; empty when there is none
  int version = 11;         // 10 * major + minor: 10 or 11 (1.2 .. 1.9 are served as 11)
  std::string_view host;    // the Host header's value, empty when there is none
};

class ResponseWriter {
 public:
  // Appends bytes to the reply body.
  virtual void Write(std::string_view bytes) = 0;
  // The status code (200 unless set); the server knows the reason phrase of the codes it uses.
  virtual void SetStatus(int status) = 0;
  // A header of the reply; a Content-Type set here replaces the sniffed one.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  virtual ~ResponseWriter() = default;
};

using HandlerFunc = std::function<void(ResponseWriter&, const Request&)>;

// Registers `handler` for `pattern` on the process-wide default router ("/" matches every
// method, host and path).
void HandleFunc(std::string pattern, HandlerFunc handler);

// Listens on `addr` (":80": every local address, one dual-stack socket where the host allows,
// else IPv4) over TCP and serves with the default router. Returns only when serving ends, with the
// error's text (listen failure, or a non-temporary accept failure).
std::string ListenAndServe(std::string_view addr);

}  // namespace httpserver
