// Request routing by path: "/x/" matches every path under it, "/x" only itself, the longest
// registered pattern wins, and "/" therefore catches everything else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "httpserver/httpserver.hpp"

namespace httpserver {

class Router {
 public:
  // Ends the process through the fatal log for an empty pattern, one that does not begin with
  // "/", or one registered twice: these are programming errors, found at start-up.
  void HandleFunc(std::string pattern, HandlerFunc handler);

  // The handler of the longest pattern that matches `path`, or nothing.
  const HandlerFunc* Match(std::string_view path) const;

 private:
  struct Entry {
    std::string pattern;
    HandlerFunc handler;
  };
  std::vector<Entry> entries_;  // longest pattern first
};

// The process-wide router that HandleFunc and ListenAndServe use.
Router& DefaultRouter();

}  // namespace httpserver
