// The name-pattern dispatcher: chooses a handler by the first question's name and type.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dnsserver/response_writer.hpp"

namespace dnsserver {

class ServeMux {
 public:
  // Registers `handler` for the canonical form of `pattern`, replacing an earlier one;
  // an empty pattern is ignored. A handler is called only with a request that holds exactly one
  // question, so it may read question.front().
  void Handle(std::string_view pattern, HandlerFunc handler);

  // Calls the handler chosen for `request`, or answers REFUSED when there is none or the request
  // does not hold exactly one question.
  boost::asio::awaitable<void> ServeDNS(ResponseWriter& w, const dnswire::Message& request) const;

 private:
  // Lets the table be searched by suffix views of a name without copying them.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  // One version of the registrations, never changed once published.
  struct Table {
    // The handler of "."; apart so that a root-only table needs no search.
    const HandlerFunc* root = nullptr;
    std::unordered_map<std::string, const HandlerFunc*, NameHash, std::equal_to<>> patterns;
  };
  const HandlerFunc* Match(const Table& table, const dnswire::Question& question) const;

  // Queries read the current table with one atomic load: no lock and no reference count on the
  // path of every query. Registrations are few (at start, as a rule), so every table and
  // handler ever published is kept until the mux is destroyed, and a query that is still
  // running on an older table, or in a replaced handler, reads memory that stays valid.
  std::atomic<const Table*> current_{nullptr};
  std::mutex write_mu_;  // one registration at a time
  std::vector<std::unique_ptr<const Table>> tables_;
  std::vector<std::unique_ptr<const HandlerFunc>> handlers_;
};

}  // namespace dnsserver
