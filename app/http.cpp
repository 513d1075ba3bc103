/*
 * Serves one fixed greeting and ends the process through Fatalf once listening fails or serving
 * returns.
 */
#include "http.hpp"

#include "httpserver/httpserver.hpp"
#include "httpserver/router.hpp"
#include "httpserver/server.hpp"
#include "readiness.hpp"
#include "stdlog/stdlog.hpp"

namespace {

constexpr std::string_view kGreeting = "Hello, World!";
constexpr std::string_view kAddr = ":80";

void Greet(httpserver::ResponseWriter& w, const httpserver::Request& /*request*/) {
  w.Write(kGreeting);
}

}  // namespace

void runHTTP() {
  httpserver::HandleFunc("/", Greet);
  stdlog::Printf("Starting HTTP server on port 80");
  httpserver::Server server(httpserver::DefaultRouter());
  std::string error = server.Listen(kAddr);
  if (error.empty()) {
    // Reported after the bind has succeeded, which an empty error means, and before Serve is
    // called.
    readiness::HttpBound(kAddr);
    error = server.Serve();
  }
  stdlog::Fatalf("Failed to start HTTP server: %s\n", error.c_str());
}
