// yamldns: serves DNS from ./dns.yml and a greeting page on port 80 until interrupted.
#include <cstdlib>
#include <thread>

#include "allocator.hpp"
#include "dns/dns.hpp"
#include "dns/settings.hpp"
#include "helper/helper.hpp"
#include "http.hpp"
#include "idle_trim.hpp"
#include "limits.hpp"
#include "monitor/monitor.hpp"
#include "readiness.hpp"
#include "reload/reloader.hpp"
#include "signals.hpp"
#include "stdlog/stdlog.hpp"

int main() {
  allocator::MergeFreesAtOnce();
  signals::HandleQuietAndQuit();
  limits::RaiseOpenFileLimit();
  helper::ClearScreen();
  dns::DNS* server = dns::New("./dns.yml");
  const auto monitor_listen = monitor::ConfiguredAddress(*server->Config.store);
  readiness::WatchDNS(*server->Server.server, monitor_listen.has_value());
  if (monitor_listen) monitor::Start(*server, *monitor_listen);
  if (dns::ReloadOn(*server->Config.store)) {
    if (auto failure = reload::Start(*server)) {
      stdlog::Print("live reload off: " + *failure);
    } else {
      signals::OnUsr1(reload::Request);
    }
  }
  idle_trim::Start();  // also hands back what reading a big dns.yml took
  std::thread(runHTTP).detach();
  std::thread([server] {
    helper::P("DNS server started at " + server->Server.Addr());
    server->Run();
  }).detach();
  signals::SubscribeInterrupt();
  signals::WaitInterrupt();
  readiness::Stopping();
  stdlog::Print("Shutting down the server...");
  // The services are cut off where they are: nothing is stopped or destroyed.
  std::_Exit(0);
}
