#include "dnsserver/serve_mux.hpp"

#include "dnsserver/reply.hpp"
#include "own_reply.hpp"

namespace dnsserver {
namespace {

boost::asio::awaitable<void> Refuse(ResponseWriter& w, const dnswire::Message& request) {
  dnswire::Message reply;
  SetReply(reply, request);
  reply.header.rcode = dnswire::kRcodeRefused;
  TellOwnReply(reply);
  co_await w.WriteMsg(reply);
}

// The whole name, then each suffix that starts after a label-separating dot, short of the root,
// while `visit` asks for more.
template <typename Visit>
void ForEachSuffix(std::string_view name, Visit visit) {
  for (size_t start = 0; start < name.size();) {
    if (!visit(name.substr(start))) return;
    size_t dot = name.find('.', start);
    // A dot separates two labels when the text up to it ends in an unescaped dot.
    while (dot != std::string_view::npos && !dnswire::EndsInUnescapedDot(name.substr(0, dot + 1))) {
      dot = name.find('.', dot + 1);
    }
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

}  // namespace

void ServeMux::Handle(std::string_view pattern, HandlerFunc handler) {
  if (pattern.empty()) return;
  std::string canonical = dnswire::Canonical(pattern);
  std::lock_guard lock(write_mu_);
  const HandlerFunc* entry =
      handlers_.emplace_back(std::make_unique<const HandlerFunc>(std::move(handler))).get();
  const Table* old = current_.load(std::memory_order_relaxed);
  auto table = old ? std::make_unique<Table>(*old) : std::make_unique<Table>();
  if (canonical == ".") {
    table->root = entry;
  } else {
    table->patterns[std::move(canonical)] = entry;
  }
  current_.store(tables_.emplace_back(std::move(table)).get(), std::memory_order_release);
}

const HandlerFunc* ServeMux::Match(const Table& table, const dnswire::Question& question) const {
  const HandlerFunc* found = nullptr;
  if (!table.patterns.empty()) {
    // Per-thread scratch for the canonical name: the search runs without suspending, and the
    // capacity stays for the next query.
    thread_local std::string canonical;
    dnswire::AssignCanonical(question.name, canonical);
    const bool ds = question.type == dnswire::kTypeDS;
    ForEachSuffix(canonical, [&](std::string_view suffix) {
      auto hit = table.patterns.find(suffix);
      if (hit == table.patterns.end()) return true;
      found = hit->second;
      return ds;  // DS belongs to the parent side: go on to the one nearest the root
    });
    if (found && !ds) return found;
  }
  return table.root ? table.root : found;
}

// Not a coroutine: it hands back the chosen handler's task, so a query that waits holds no
// frame of the mux's.
boost::asio::awaitable<void> ServeMux::ServeDNS(ResponseWriter& w,
                                                const dnswire::Message& request) const {
  const Table* table = current_.load(std::memory_order_acquire);
  const HandlerFunc* handler = nullptr;
  if (table && request.question.size() == 1) handler = Match(*table, request.question.front());
  if (!handler) return Refuse(w, request);
  return (*handler)(w, request);
}

}  // namespace dnsserver
