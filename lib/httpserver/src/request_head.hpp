// Parsing of a request line and header block into the few facts the server acts on.
#pragma once

#include <cstdint>
#include <string_view>

#include "target.hpp"

namespace httpserver {

// Why a head is refused, in the order the checks run.
enum class HeadError {
  kNone,
  kBadRequest,     // unparsable line, more than one Host, bad Content-Length, CONNECT
  kUnsupportedTE,  // a transfer coding other than a single "chunked"
  kBadVersion,     // a version other than 1.x
  kMissingHost,    // HTTP/1.1 without Host
  kMalformedHost,
  kInvalidName,
  kInvalidValue,
};

struct RequestHead {
  std::string_view method;
  std::string_view target;
  Target parts;
  int version = 0;  // 10 * major + minor
  std::string_view host;
  int host_count = 0;
  bool close_token = false;       // a Connection header lists "close"
  bool keep_alive_token = false;  // a Connection header lists "keep-alive"
  bool has_expect = false;        // a non-empty Expect header
  bool expect_continue = false;   // the first Expect value lists "100-continue"
  bool chunked = false;
  bool ignored_te = false;  // Transfer-Encoding on HTTP/1.0: the framing is unknown
  uint64_t content_length = 0;
};

// Parses `head`: the request line and header lines up to and including the empty line, each
// ending in LF or CR LF. Leading empty lines must already be skipped.
HeadError ParseHead(std::string_view head, RequestHead& out);

// Whether a comma-separated header value lists `token` (case-insensitive).
bool HasToken(std::string_view value, std::string_view token);

}  // namespace httpserver
