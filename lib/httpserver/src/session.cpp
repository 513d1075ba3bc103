/*
 * Turns received bytes into reply bytes as a state machine: Feed cuts out one complete head,
 * StartRequest parses it and has Route fill reply_, and FinishRequest serializes reply_ and picks
 * the next state. The handler runs before the request body is read; if the connection may stay
 * open, the reply waits in reply_ while Feed discards the body, so an early end or an oversized
 * body can still change its Connection header. A head that fails to parse bypasses reply_ and gets
 * a fixed text from Reject. In kDone, further input is left unconsumed.
 */
#include "session.hpp"

#include <charconv>
#include <cstring>
#include <ctime>

#include "http_date.hpp"
#include "sniff.hpp"
#include "target.hpp"

namespace httpserver {
namespace {

// The leading CR LF ends the status line and the trailing empty line ends the headers, so a body
// can follow directly. Without a Content-Length, closing the connection marks the body's end.
constexpr std::string_view kErrorHeaders =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// The status code and reason phrase as the status line ends with them, "200 OK\r\n".
std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return "200 OK\r\n";
    case 301:
      return "301 Moved Permanently\r\n";
    case 400:
      return "400 Bad Request\r\n";
    case 404:
      return "404 Not Found\r\n";
    case 405:
      return "405 Method Not Allowed\r\n";
    case 417:
      return "417 Expectation Failed\r\n";
    case 431:
      return "431 Request Header Fields Too Large\r\n";
    case 501:
      return "501 Not Implemented\r\n";
    case 503:
      return "503 Service Unavailable\r\n";
    case 505:
      return "505 HTTP Version Not Supported\r\n";
  }
  return "";
}

std::string_view ReasonPhrase(int status) {
  std::string_view text = StatusText(status);
  // Drops the code with its space and the trailing CR LF: "404 Not Found\r\n" has 15 characters,
  // so substr(4, 9) gives "Not Found". Empty text is tested first because substr(4) on it would
  // throw.
  return text.empty() ? text : text.substr(4, text.size() - 6);
}

void AppendNumber(std::string& out, uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

// Length of the head at the start of `data` up to and including its empty line, or 0 while
// incomplete. `scanned` carries the search position across calls.
size_t FindHeadEnd(std::string_view data, size_t& scanned) {
  // Example: "A\r\n\r" has its LF at 2 and a CR at 3 with nothing after it, so the result is 0 and
  // scanned is 2; once "\n" arrives, the search resumes at 2 and returns 5.
  size_t i = scanned;
  while (i < data.size()) {
    const void* hit = std::memchr(data.data() + i, '\n', data.size() - i);
    if (hit == nullptr) {
      scanned = data.size();
      return 0;
    }
    i = static_cast<size_t>(static_cast<const char*>(hit) - data.data());
    if (i + 1 >= data.size()) break;
    if (data[i + 1] == '\n') return i + 2;
    if (data[i + 1] == '\r') {
      if (i + 2 >= data.size()) break;
      if (data[i + 2] == '\n') return i + 3;
    }
    ++i;
  }
  scanned = i;  // an LF near the end is looked at again with more bytes
  return 0;
}

// Non-ASCII bytes and backslashes of a Location value as %XX escapes. Browsers read a backslash
// in an http URL like a "/", so a Location "/" + backslash + "evil.example" would name another
// host; "%5C" keeps it a byte of the path. (The cleaned path never begins with "//".)
void AppendLocation(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    // A plain char may be signed, so a byte such as 0xC3 would compare below 0x80 and go out
    // unescaped; as unsigned it gives "%C3".
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || c == '\\') {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

void Session::Reply::SetHeader(std::string_view name, std::string_view value) {
  if (name == "Content-Type") {
    set_content_type.assign(value);
    // Assigning may move the string's storage, so the view must be set again afterwards.
    content_type = set_content_type;
    return;
  }
  AppendHeader(headers, name, value);
}

size_t Session::Feed(std::string_view input, bool eof, std::string& output) {
  size_t used = 0;
  while (state_ != State::kDone) {
    std::string_view rest = input.substr(used);
    if (state_ == State::kHead) {
      // Empty lines before a request line are ignored.
      if (rest.starts_with("\n") || rest.starts_with("\r\n")) {
        used += rest[0] == '\n' ? 1 : 2;
        // An earlier call that saw only the CR has already moved the position to 1; the next head
        // must be searched from its own first byte.
        scanned_ = 0;
        continue;
      }
      size_t end = FindHeadEnd(rest, scanned_);
      if (end == 0 && rest.size() <= kMaxHeadBytes) {
        if (eof) state_ = State::kDone;  // the client left mid-request: no reply
        // The consumed bytes end where this head starts, so scanned_, an offset into rest, still
        // fits when the caller passes the remainder again.
        return used;
      }
      scanned_ = 0;
      // The limit holds whether or not the end was found: an unfinished head may grow to exactly
      // kMaxHeadBytes, and a complete one longer than that is refused too.
      if (end == 0 || end > kMaxHeadBytes) {
        RefuseHead(output);
        return used;
      }
      StartRequest(rest.substr(0, end), output);
      used += end;
    } else if (state_ == State::kBodyLength) {
      // body_left_ is narrowed only when it is no larger than rest.size(), so the cast loses
      // nothing even with a 32-bit size_t. Bytes past the body stay for the next head.
      size_t n = rest.size() < body_left_ ? rest.size() : static_cast<size_t>(body_left_);
      used += n;
      body_left_ -= n;
      if (body_left_ != 0) {
        if (!eof) return used;
        close_after_ = true;  // the body ended early: what follows cannot be trusted
      }
      FinishRequest(output);
    } else {
      size_t n = 0;
      auto status = chunked_.Consume(rest, n);
      used += n;
      // Exactly kMaxDiscardBytes of chunk data still passes here, whereas StartRequest accepts a
      // Content-Length only below that. An oversized, malformed or cut-off body still gets the
      // prepared reply, then the connection ends.
      if (chunked_.data_bytes() > kMaxDiscardBytes) {
        too_big_ = true;
      } else if (status == ChunkedDiscarder::Status::kMalformed ||
                 (status == ChunkedDiscarder::Status::kNeedMore && eof)) {
        close_after_ = true;
      } else if (status == ChunkedDiscarder::Status::kNeedMore) {
        return used;
      }
      FinishRequest(output);
    }
  }
  return used;
}

void Session::RefuseHead(std::string& output) {
  std::string_view reason = ReasonPhrase(431);
  output.append("HTTP/1.1 431 ").append(reason).append(kErrorHeaders);
  output.append("431 ").append(reason);
  state_ = State::kDone;
}

// Only writes the output; the caller sets kDone. For kMissingHost the status line is "HTTP/1.1 400
// Bad Request: missing required Host header", and the body repeats it from "400" on.
void Session::Reject(HeadError error, std::string& output) {
  std::string_view detail;
  int status = 400;
  switch (error) {
    case HeadError::kUnsupportedTE:
      output.append("HTTP/1.1 501 ").append(ReasonPhrase(501)).append(kErrorHeaders);
      output.append("Unsupported transfer encoding");
      return;
    case HeadError::kBadVersion:
      status = 505;
      detail = "unsupported protocol version";
      break;
    case HeadError::kMissingHost:
      detail = "missing required Host header";
      break;
    case HeadError::kMalformedHost:
      detail = "malformed Host header";
      break;
    case HeadError::kInvalidName:
      detail = "invalid header name";
      break;
    case HeadError::kInvalidValue:
      detail = "invalid header value";
      break;
    default:
      output.append("HTTP/1.1 400 Bad Request").append(kErrorHeaders).append("400 Bad Request");
      return;
  }
  std::string_view reason = ReasonPhrase(status);
  output.append("HTTP/1.1 ");
  AppendNumber(output, status);
  output.append(" ").append(reason).append(": ").append(detail).append(kErrorHeaders);
  AppendNumber(output, status);
  output.append(" ").append(reason).append(": ").append(detail);
}

void Session::StartRequest(std::string_view head_bytes, std::string& output) {
  RequestHead head;
  HeadError error = ParseHead(head_bytes, head);
  if (error != HeadError::kNone) {
    Reject(error, output);
    state_ = State::kDone;
    return;
  }
  reply_.status = 200;
  reply_.set_connection_close = reply_.set_length_zero = reply_.has_location = false;
  reply_.nosniff = false;
  // Only the view is reset, not the string behind it: set_content_type, like location, may keep
  // text from the previous request, which is not read while content_type is empty and has_location
  // is false.
  reply_.content_type = {};
  reply_.headers.clear();
  reply_.body.clear();
  version_ = head.version >= 11 ? 11 : 10;
  is_head_method_ = head.method == "HEAD";
  keep_alive_10_ = version_ == 10 && head.keep_alive_token && !head.close_token;
  close_after_ = (version_ == 10 && !keep_alive_10_) || head.close_token;
  too_big_ = false;
  // A Transfer-Encoding on HTTP/1.0 leaves the body's end unknown: serve, then close.
  close_after_ |= head.ignored_te;
  bool has_body = head.chunked || head.content_length > 0;

  if (head.has_expect && !head.expect_continue) {
    reply_.status = 417;
    reply_.set_connection_close = true;
    close_after_ = true;
    FinishRequest(output);
    return;
  }
  // The handler never reads the body, so no interim 100 is sent, and the body the client may
  // still be holding back cannot be skipped: the connection ends after the reply.
  if (head.expect_continue && version_ >= 11 && has_body) close_after_ = true;

  Route(head);

  // Discarding the body pays only if another request can follow. Route may have set close_after_
  // as well, so the test has to come after it.
  if (has_body && !close_after_) {
    if (head.chunked) {
      chunked_ = ChunkedDiscarder{};
      state_ = State::kBodyChunked;
      return;
    }
    if (head.content_length < kMaxDiscardBytes) {
      body_left_ = head.content_length;
      state_ = State::kBodyLength;
      return;
    }
    too_big_ = true;
  }
  FinishRequest(output);
}

void Session::Route(const RequestHead& head) {
  if (head.parts.asterisk) {
    if (head.method == "OPTIONS") {
      reply_.set_length_zero = true;
    } else {
      reply_.status = 400;
      reply_.set_connection_close = version_ >= 11;
      close_after_ = true;
    }
    return;
  }
  CleanPath(head.parts.path, clean_path_);
  if (clean_path_ != head.parts.path) {
    Redirect(head);
    return;
  }
  const HandlerFunc* handler = router_.Match(clean_path_);
  if (handler == nullptr) {
    reply_.status = 404;
    reply_.content_type = "text/plain; charset=utf-8";
    reply_.nosniff = true;
    reply_.body.assign("404 page not found\n");
    return;
  }
  Request request{head.method, head.target, clean_path_, head.parts.query, version_, head.host};
  (*handler)(reply_, request);
}

void Session::Redirect(const RequestHead& head) {
  reply_.status = 301;
  reply_.has_location = true;
  reply_.location.clear();
  AppendLocation(reply_.location, clean_path_);
  if (head.parts.has_query && !head.parts.query.empty()) {
    reply_.location.push_back('?');
    AppendLocation(reply_.location, head.parts.query);
  }
  bool get = head.method == "GET";
  // HEAD gets the type but no body, which makes FinishRequest leave out Content-Length; methods
  // other than GET and HEAD get neither type nor body.
  if (get || is_head_method_) reply_.content_type = "text/html; charset=utf-8";
  if (get) {
    reply_.body.assign("<a href=\"");
    AppendHtmlEscaped(reply_.body, reply_.location);
    reply_.body.append("\">Moved Permanently</a>.\n\n");
  }
}

void Session::FinishRequest(std::string& output) {
  const Reply& r = reply_;
  std::string_view connection;
  bool explicit_close = r.set_connection_close;
  if (too_big_) {
    close_after_ = true;
    explicit_close = false;
    connection = "close";
  } else if (close_after_) {
    // HTTP/1.0 closes by default, so "close" is announced only on 1.1 or to a 1.0 client that
    // asked for keep-alive. It goes after Date, while the explicit one goes first.
    if (!explicit_close && (version_ >= 11 || keep_alive_10_)) connection = "close";
  } else if (keep_alive_10_) {
    connection = "keep-alive";
  }

  output.append(version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ").append(StatusText(r.status));
  if (explicit_close) AppendHeader(output, "Connection", "close");
  if (r.set_length_zero) AppendHeader(output, "Content-Length", "0");
  if (!r.content_type.empty()) AppendHeader(output, "Content-Type", r.content_type);
  if (r.has_location) AppendHeader(output, "Location", r.location);
  if (r.nosniff) AppendHeader(output, "X-Content-Type-Options", "nosniff");
  output.append(r.headers);
  output.append(HttpDateLine(std::time(nullptr)));
  // An empty body on HEAD may just mean that none was written, as in Redirect, so no length is
  // claimed. If a handler writes "hello", HEAD gets Content-Length 5 and no body.
  if (!r.set_length_zero && (!is_head_method_ || !r.body.empty())) {
    output.append("Content-Length: ");
    AppendNumber(output, r.body.size());
    output.append("\r\n");
  }
  if (r.content_type.empty() && !r.body.empty()) {
    AppendHeader(output, "Content-Type", DetectContentType(r.body));
  }
  if (!connection.empty()) AppendHeader(output, "Connection", connection);
  output.append("\r\n");
  if (!is_head_method_) output.append(r.body);
  // Returning to kHead lets the loop in Feed serve the next pipelined request from the same input.
  state_ = close_after_ ? State::kDone : State::kHead;
}

}  // namespace httpserver
