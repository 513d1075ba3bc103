/*
 * Binds the monitor's paths to small handlers, each wrapped by ReadOnly so that the method is
 * checked before any work is done. The handlers keep no results between requests: each reply is
 * made from the registry, the heartbeats, the readiness state or the DNS application as they are
 * then. Those for /health, /explain and /stats.json hold references passed to AddRoutes, so the
 * heartbeats and the application must outlive the router's use of them. /health and /ready share
 * Verdict, which turns a yes or no into 200 or 503.
 */
#include "monitor/routes.hpp"

#include "dns/explain.hpp"
#include "dns/settings.hpp"
#include "monitor/page.hpp"
#include "monitor/query.hpp"
#include "monitor/registry.hpp"
#include "monitor/stats_feed.hpp"
#include "readiness.hpp"

namespace monitor {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// The page runs its own inline script and style and talks to this listener only.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; form-action 'none'; base-uri 'none'";

// `handler` for GET and HEAD; every other method is refused with 405.
httpserver::HandlerFunc ReadOnly(httpserver::HandlerFunc handler) {
  // The wrapper owns the handler by move, because the returned function is called after ReadOnly
  // has returned.
  return [handler = std::move(handler)](httpserver::ResponseWriter& w,
                                        const httpserver::Request& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      w.SetStatus(405);
      w.SetHeader("Allow", "GET, HEAD");
      w.SetHeader("Content-Type", kPlainText);
      w.Write("405 method not allowed\n");
      return;
    }
    handler(w, request);
  };
}

// A one-line plain text reply: 200 when `ok`, else 503.
void Verdict(httpserver::ResponseWriter& w, bool ok, std::string_view line) {
  w.SetStatus(ok ? 200 : 503);
  w.SetHeader("Content-Type", kPlainText);
  // A stored reply could show a probe an old state.
  w.SetHeader("Cache-Control", "no-store");
  w.Write(line);
  w.Write("\n");
}

}  // namespace

void AddRoutes(httpserver::Router& router, const Heartbeats& heartbeats, const dns::DNS& dns) {
  router.HandleFunc("/metrics",
                    ReadOnly([](httpserver::ResponseWriter& w, const httpserver::Request&) {
                      w.SetHeader("Content-Type", kExpositionType);
                      w.Write(Exposition());
                    }));
  router.HandleFunc(
      "/health", ReadOnly([&heartbeats](httpserver::ResponseWriter& w, const httpserver::Request&) {
        // An empty string means that nothing is stuck; otherwise the text itself becomes the body
        // of the 503.
        const std::string stuck = heartbeats.Stuck(Heartbeats::Clock::now());
        Verdict(w, stuck.empty(), stuck.empty() ? "OK" : stuck);
      }));
  router.HandleFunc("/ready",
                    ReadOnly([](httpserver::ResponseWriter& w, const httpserver::Request&) {
                      // Taken once, so that the status and the reason come from the same moment.
                      const readiness::Verdict verdict = readiness::Current();
                      Verdict(w, verdict.ready, verdict.ready ? "OK" : verdict.reason);
                    }));
  router.HandleFunc(
      "/explain",
      ReadOnly([&dns](httpserver::ResponseWriter& w, const httpserver::Request& request) {
        w.SetHeader("Content-Type", kPlainText);
        w.SetHeader("Cache-Control", "no-store");
        const auto name = QueryValue(request.query, "name");
        // A missing name and a bad escape both come back as nothing, and a bare name as an empty
        // string, so ?name=%2 and ?name= alike get 400.
        if (!name || name->empty()) {
          w.SetStatus(400);
          w.Write("explain needs a name: /explain?name=NAME\n");
          return;
        }
        // The answers in effect, which a reload frees only once this lets go.
        const std::shared_lock side(dns.side_readers);
        // The reference is good only while the shared lock is held, so Explain does all its work
        // under it.
        const dns::Answers& now = dns.Now();
        w.Write(dns::Explain(now.Records.TypeA, now.Records.TypeNS, now.Upstream,
                             now.Loops.self_upstream(), *name));
      }));
  router.HandleFunc("/stats.json",
                    ReadOnly([&dns](httpserver::ResponseWriter& w, const httpserver::Request&) {
                      w.SetHeader("Content-Type", "application/json");
                      w.SetHeader("Cache-Control", "no-store");
                      w.Write(StatsJson(dns));
                    }));
  router.HandleFunc("/",
                    ReadOnly([](httpserver::ResponseWriter& w, const httpserver::Request& request) {
                      // This pattern also receives paths that have no handler of their own, so
                      // only the exact / gets the page.
                      if (request.path == "/") {
                        w.SetHeader("Content-Type", "text/html; charset=utf-8");
                        w.SetHeader("Content-Security-Policy", kPagePolicy);
                        w.Write(kPage);
                        return;
                      }
                      w.SetStatus(404);
                      w.SetHeader("Content-Type", kPlainText);
                      w.Write("404 page not found\n");
                    }));
}

}  // namespace monitor
