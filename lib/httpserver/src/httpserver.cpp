/*
 * Registers handlers on the default router and serves it; ListenAndServe blocks until accepting
 * ends and returns the error text.
 */
#include "httpserver/httpserver.hpp"

#include "httpserver/router.hpp"
#include "httpserver/server.hpp"

namespace httpserver {

void HandleFunc(std::string pattern, HandlerFunc handler) {
  DefaultRouter().HandleFunc(std::move(pattern), std::move(handler));
}

std::string ListenAndServe(std::string_view addr) {
  Server server(DefaultRouter());
  std::string error = server.Listen(addr);
  if (!error.empty()) return error;
  return server.Serve();
}

}  // namespace httpserver
