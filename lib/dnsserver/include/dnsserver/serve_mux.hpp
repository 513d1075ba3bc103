// The name-pattern dispatcher: chooses a handler by the first question's name and type.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dnsserver/response_writer.hpp"

namespace dnsserver {

class ServeMux {
 public:
  // Registers `handler` for the canonical form of `pattern`, replacing an earlier one;
  // an empty pattern is ignored.
  void Handle(std::string_view pattern, HandlerFunc handler);

  // Calls the handler chosen for `request`, or answers REFUSED when there is none.
  boost::asio::awaitable<void> ServeDNS(ResponseWriter& w, const dnswire::Message& request) const;

 private:
  using Entry = std::shared_ptr<const HandlerFunc>;
  // Lets the table be searched by suffix views of a name without copying them.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  Entry Match(const dnswire::Question& question) const;
  Entry SearchSuffixes(std::string_view canonical, bool ds) const;

  mutable std::shared_mutex mu_;
  Entry root_;  // the handler of "."; kept apart so that a root-only table needs no search
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> handlers_;  // other patterns
};

}  // namespace dnsserver
