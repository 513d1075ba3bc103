#include "http.hpp"

#include "httpserver/httpserver.hpp"
#include "stdlog/stdlog.hpp"

namespace {

constexpr std::string_view kGreeting = "Hello, World!";

void Greet(httpserver::ResponseWriter& w, const httpserver::Request& /*request*/) {
  w.Write(kGreeting);
}

}  // namespace

void runHTTP() {
  httpserver::HandleFunc("/", Greet);
  stdlog::Printf("Starting HTTP server on port 80");
  std::string error = httpserver::ListenAndServe(":80");
  stdlog::Fatalf("Failed to start HTTP server: %s\n", error.c_str());
}
