#include "monitor/monitor.hpp"

#include <cstdlib>
#include <memory>
#include <thread>

#include "dns/settings.hpp"
#include "dns/stats.hpp"
#include "httpserver/server.hpp"
#include "monitor/answer_metrics.hpp"
#include "monitor/daemon_metrics.hpp"
#include "monitor/heartbeat.hpp"
#include "monitor/process_metrics.hpp"
#include "monitor/registry.hpp"
#include "monitor/routes.hpp"
#include "netutil/serving.hpp"
#include "stdlog/stdlog.hpp"

namespace monitor {
namespace {

// Names a file whose existence holds the first DNS worker's loop: tests of /health only.
constexpr char kBlockFileVariable[] = "YAMLDNS_TEST_BLOCK_WORKER_FILE";

// One loop is plenty for a few scrapes and probes a second.
constexpr unsigned kLoops = 1;

// One of the server's own replies: its request and its response, from the server itself.
void CountOwnReply(const dnswire::Message& reply) {
  dns::stats::Block& mine = dns::stats::Mine();
  const auto type = reply.question.empty() ? dns::stats::kOther
                                           : dns::stats::QTypeOf(reply.question.front().type);
  mine.requests[type].Add();
  mine.responses[reply.header.rcode & 15][dns::stats::kServer].Add();
}

}  // namespace

std::optional<std::string> ConfiguredAddress(const confstore::Store& store) {
  auto listen = dns::MonitorListen(store);
  if (!listen) return std::nullopt;
  if (std::string problem = dns::MonitorListenProblem(*listen); !problem.empty()) {
    stdlog::Printf("Monitor not started: monitor.listen \"%s\": %s", listen->c_str(),
                   problem.c_str());
    return std::nullopt;
  }
  return listen;
}

void Start(dns::DNS& dns, const std::string& listen) {
  // Both live as long as the process: the workers and the monitor's thread use them to the end.
  auto* heartbeats = new Heartbeats(netutil::WorkerCount());
  const char* block = std::getenv(kBlockFileVariable);
  dns.Server.server->on_worker_start = [heartbeats, block_file = std::string(block ? block : "")](
                                           unsigned index,
                                           const boost::asio::any_io_executor& loop) {
    heartbeats->Attach(index, loop, block_file);
  };
  dns::stats::Enable(dns.Server.server->net.starts_with("tcp") ? "tcp" : "udp");
  dnsserver::ObserveOwnReplies(&CountOwnReply);
  Register(std::make_shared<AnswerMetrics>());
  Register(std::make_shared<ProcessMetrics>());
  Register(std::make_shared<DaemonMetrics>(dns));
  auto* router = new httpserver::Router();
  AddRoutes(*router, *heartbeats, dns);
  std::thread([router, listen] {
    httpserver::Server server(*router, kLoops);
    if (std::string error = server.Listen(listen); !error.empty()) {
      stdlog::Printf("Monitor not started: %s", error.c_str());
      return;
    }
    stdlog::Printf("Starting monitor on %s", listen.c_str());
    stdlog::Printf("Monitor stopped: %s", server.Serve().c_str());
  }).detach();
}

}  // namespace monitor
