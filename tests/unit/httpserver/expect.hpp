// Expected replies of the greeting server, with the Date value masked.
#pragma once

#include <regex>
#include <string>

namespace httpserver::testing {

// Builds the exact reply text that server and session tests compare against. Actual replies go
// through MaskDate first, since the builders that include a Date header write it as "Date: *".
inline const std::string kHello = "Hello, World!";

inline std::string MaskDate(const std::string& reply) {
  // Compiled once, on the first call. A date in another format stays unmasked and so fails the
  // comparison.
  static const std::regex date(
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
      "\\d{2}:\\d{2}:\\d{2} GMT\r\n");
  return std::regex_replace(reply, date, "Date: *\r\n");
}

// The greeting reply; `connection` is the Connection header's value, empty for none.
inline std::string Greeting(const std::string& version = "1.1", const std::string& connection = "",
                            bool head = false) {
  std::string reply = "HTTP/" + version +
                      " 200 OK\r\nDate: *\r\nContent-Length: 13\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n";
  if (!connection.empty()) reply += "Connection: " + connection + "\r\n";
  // A HEAD reply keeps Content-Length 13 but ends after the blank line.
  return reply + "\r\n" + (head ? "" : kHello);
}

inline std::string Redirect(const std::string& location) {
  // The location goes in unescaped, so pass only ones without HTML special characters. "/a/b"
  // gives a 39-byte body.
  std::string body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  return "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: " +
         location + "\r\nDate: *\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

inline std::string Plain(const std::string& status, const std::string& body) {
  // There is no Content-Length: closing the connection ends the body.
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body;
}

inline std::string Detailed(const std::string& status, const std::string& detail) {
  return Plain(status + ": " + detail, status + ": " + detail);
}

}  // namespace httpserver::testing
