// yamldns: serves DNS from ./dns.yml and a greeting page on port 80 until interrupted.
#include <cstdlib>
#include <thread>

#include "allocator.hpp"
#include "dns/dns.hpp"
#include "helper/helper.hpp"
#include "http.hpp"
#include "idle_trim.hpp"
#include "limits.hpp"
#include "readiness.hpp"
#include "signals.hpp"
#include "stdlog/stdlog.hpp"

int main() {
  allocator::MergeFreesAtOnce();
  signals::HandleQuietAndQuit();
  limits::RaiseOpenFileLimit();
  helper::ClearScreen();
  dns::DNS* server = dns::New("./dns.yml");
  readiness::WatchDNS(*server->Server.server);
  idle_trim::Start();  // also hands back what reading a big dns.yml took
  std::thread(runHTTP).detach();
  std::thread([server] {
    helper::P("DNS server started at " + server->Server.Addr());
    server->Run();
  }).detach();
  signals::SubscribeInterrupt();
  signals::WaitInterrupt();
  stdlog::Print("Shutting down the server...");
  // The services are cut off where they are: nothing is stopped or destroyed.
  std::_Exit(0);
}
