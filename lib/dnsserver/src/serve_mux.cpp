#include "dnsserver/serve_mux.hpp"

#include <mutex>

#include "dnsserver/reply.hpp"

namespace dnsserver {
namespace {

// True when the dot at `pos` separates two labels: the run of backslashes before it is even.
bool IsLabelDot(std::string_view name, size_t pos) {
  size_t backslashes = 0;
  while (backslashes < pos && name[pos - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

boost::asio::awaitable<void> Refuse(ResponseWriter& w, const dnswire::Message& request) {
  dnswire::Message reply;
  SetReply(reply, request);
  reply.header.rcode = dnswire::kRcodeRefused;
  co_await w.WriteMsg(reply);
}

}  // namespace

void ServeMux::Handle(std::string_view pattern, HandlerFunc handler) {
  if (pattern.empty()) return;
  auto entry = std::make_shared<const HandlerFunc>(std::move(handler));
  std::string canonical = dnswire::Canonical(pattern);
  std::unique_lock lock(mu_);
  if (canonical == ".") {
    root_ = std::move(entry);
  } else {
    handlers_[std::move(canonical)] = std::move(entry);
  }
}

ServeMux::Entry ServeMux::SearchSuffixes(std::string_view name, bool ds) const {
  Entry candidate;
  // The whole name, then each suffix that starts after a label-separating dot, short of the root.
  for (size_t start = 0; start < name.size();) {
    auto found = handlers_.find(name.substr(start));
    if (found != handlers_.end()) {
      if (!ds) return found->second;
      candidate = found->second;  // DS belongs to the parent side: keep the one nearest the root
    }
    size_t dot = name.find('.', start);
    while (dot != std::string_view::npos && !IsLabelDot(name, dot)) dot = name.find('.', dot + 1);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return candidate;
}

ServeMux::Entry ServeMux::Match(const dnswire::Question& question) const {
  std::shared_lock lock(mu_);
  Entry found;
  if (!handlers_.empty()) {
    // Per-thread scratch for the canonical name: the search runs without suspending, and the
    // capacity stays for the next query.
    thread_local std::string canonical;
    dnswire::AssignCanonical(question.name, canonical);
    found = SearchSuffixes(canonical, question.type == dnswire::kTypeDS);
    if (found && question.type != dnswire::kTypeDS) return found;
  }
  return root_ ? root_ : found;
}

boost::asio::awaitable<void> ServeMux::ServeDNS(ResponseWriter& w,
                                                const dnswire::Message& request) const {
  Entry handler;
  if (!request.question.empty()) handler = Match(request.question.front());
  if (!handler) {
    co_await Refuse(w, request);
    co_return;
  }
  // The entry is held by value, so a later registration cannot pull it from under the call.
  co_await (*handler)(w, request);
}

}  // namespace dnsserver
