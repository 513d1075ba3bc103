// The connection engine without sockets: edge cases of framing, routing and connection state.
#include "session.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "expect.hpp"

namespace httpserver {
namespace {

using namespace httpserver::testing;

// The router is built on the first call and never deleted, so the tests share one and no
// destructor runs at exit. Its single pattern "/" matches every path, so a reply other than the
// greeting, such as a redirect or a refusal, comes from the engine and not from a handler.
Router& GreetingRouter() {
  static Router* router = [] {
    auto* r = new Router;
    r->HandleFunc("/", [](ResponseWriter& w, const Request&) { w.Write(kHello); });
    return r;
  }();
  return *router;
}

// The reply holds everything the session wrote, with its dates masked so that whole replies can be
// compared. The flag tells whether the session has ended the connection or would take another
// request.
struct Outcome {
  std::string reply;
  bool done;
};

// Feeds `input` in pieces of `piece` bytes, as a socket might deliver it, without an end.
Outcome Converse(const Router& router, std::string_view input, size_t piece = SIZE_MAX) {
  Session session(router);
  std::string pending, output;
  // Once the session is done nothing more is fed, as a closed connection would read no more. With
  // the default piece the first step takes `at` to SIZE_MAX, past any input, so the loop runs once
  // and substr cuts the piece to what there is.
  for (size_t at = 0; at < input.size() && !session.done(); at += piece) {
    pending.append(input.substr(at, piece));
    // Feed returns how many bytes it has used up. Those are dropped, and the rest stays at the
    // front to be offered again with the next piece; without this a request split between pieces
    // would be lost or read twice.
    pending.erase(0, session.Feed(pending, false, output));
  }
  return {MaskDate(output), session.done()};
}

struct Case {
  const char* name;
  std::string request;
  std::string reply;
  bool done;
};

// Every reply is compared whole, so the order of the headers and their absence count too. A
// refused head ends the connection, while a redirect keeps it, even for a POST whose body must
// first be read past.
TEST(SessionTest, EdgeCases) {
  // Lengths are those of the bytes sent: in redirect_href_escaped the body is 59 bytes because "&"
  // became "&amp;" and each quote "&#39;", while the Location keeps them as they came. A malformed
  // chunk still gets the greeting, but with "Connection: close". Two Host lines on HTTP/3.0 give
  // 400 and not 505, which fixes the order of the two checks.
  const Case cases[] = {
      {"head_redirect_has_no_length", "HEAD /a//b HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Location: /a/b\r\nDate: *\r\n\r\n",
       false},
      {"post_redirect_has_no_type", "POST /./x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nDate: *\r\nContent-Length: 0\r\n\r\n",
       false},
      {"redirect_href_escaped", "GET //x?a=1&b='2' HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Location: /x?a=1&b='2'\r\nDate: *\r\nContent-Length: 59\r\n\r\n"
       "<a href=\"/x?a=1&amp;b=&#39;2&#39;\">Moved Permanently</a>.\n\n",
       false},
      {"empty_query_dropped", "GET /a/./? HTTP/1.1\r\nHost: a\r\n\r\n", Redirect("/a/"), false},
      {"absolute_form_without_path", "GET http://a HTTP/1.1\r\nHost: a\r\n\r\n", Redirect("/"),
       false},
      {"absolute_form", "GET http://a/b HTTP/1.1\r\nHost: a\r\n\r\n", Greeting(), false},
      // A backslash in a Location is escaped: a browser would read "/\\x" as the host "x".
      {"backslash_after_dot_escaped", "GET /./\\evil.example HTTP/1.1\r\nHost: a\r\n\r\n",
       Redirect("/%5Cevil.example"), false},
      {"backslash_after_dot_dot_escaped", "GET /a/../\\evil.example/x HTTP/1.1\r\nHost: a\r\n\r\n",
       Redirect("/%5Cevil.example/x"), false},
      {"backslash_after_slashes_escaped", "GET /.//\\evil.example HTTP/1.1\r\nHost: a\r\n\r\n",
       Redirect("/%5Cevil.example"), false},
      {"backslash_in_query_escaped", "GET /x/.?a\\b HTTP/1.1\r\nHost: a\r\n\r\n",
       Redirect("/x?a%5Cb"), false},
      {"backslash_in_clean_path_routed", "GET /\\/x HTTP/1.1\r\nHost: a\r\n\r\n", Greeting(),
       false},
      {"http_1_9_served_as_1_1", "GET / HTTP/1.9\r\nHost: a\r\n\r\n", Greeting(), false},
      {"http_0_9_refused", "GET / HTTP/0.9\r\n\r\n",
       Detailed("505 HTTP Version Not Supported", "unsupported protocol version"), true},
      {"bad_content_length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), true},
      {"differing_content_lengths",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), true},
      {"two_transfer_encodings",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"
       "\r\n",
       Plain("501 Not Implemented", "Unsupported transfer encoding"), true},
      {"malformed_chunk_closes",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       Greeting("1.1", "close"), true},
      {"chunked_with_extension_and_trailer",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;x=y\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n",
       Greeting(), false},
      {"transfer_encoding_on_1_0_closes",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
       Greeting("1.0", "close"), true},
      {"expect_continue_on_1_0_ignored",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\n"
       "Content-Length: 1\r\n\r\nx",
       Greeting("1.0", "keep-alive"), false},
      {"expect_continue_without_body", "GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n",
       Greeting(), false},
      {"close_token_among_others", "GET / HTTP/1.1\r\nHost: a\r\nConnection: foo, Close\r\n\r\n",
       Greeting("1.1", "close"), true},
      {"leading_empty_lines", "\r\n\r\n" + std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
       Greeting(), false},
      {"bare_lf_lines", "GET / HTTP/1.1\nHost: a\n\n", Greeting(), false},
      {"folded_header_refused", "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n 2\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), true},
      {"space_before_colon_refused", "GET / HTTP/1.1\r\nHost : a\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), true},
      {"bad_escape_in_path", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), true},
      {"host_count_checked_before_version", "GET / HTTP/3.0\r\nHost: a\r\nHost: a\r\n\r\n",
       Plain("400 Bad Request", "400 Bad Request"), true},
      {"empty_host_accepted", "GET / HTTP/1.1\r\nHost:\r\n\r\n", Greeting(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Converse makes a new session for each row, so no connection state passes from one case to
    // the next.
    Outcome out = Converse(GreetingRouter(), c.request);
    EXPECT_EQ(out.reply, c.reply);
    EXPECT_EQ(out.done, c.done);
  }
}

// One chunk in wire form: the size in hex, CR LF, the data, CR LF. Chunk(262144) starts with
// "40000". The last chunk of a body is not made here; the callers append "0\r\n\r\n".
std::string Chunk(size_t size) {
  // The longest line is 16 hex digits, CR LF and the final zero, 19 bytes for a 64-bit size.
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, 'x') + "\r\n";
}

// Each limit from both sides: the largest input that passes, then one byte more. A request that
// passes keeps the connection, so the GET after it is answered too.
TEST(SessionTest, LimitsFromBothSides) {
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  // It breaks off inside the value of X, so padding put after it lengthens the head without adding
  // a line.
  const std::string head_start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
  const std::string chunked = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string length = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: ";
  const std::string refused =
      Plain("431 Request Header Fields Too Large", "431 Request Header Fields Too Large");
  // Two greetings prove that the session found the exact end of the first request: a byte too many
  // or too few would spoil the GET behind it.
  const std::string kept = Greeting() + Greeting();
  // A single greeting, though most of these rows also carry a GET: what follows a body that was
  // given up is not answered.
  const std::string closed = Greeting("1.1", "close");
  // head_start is 28 bytes, so the padding is kMaxHeadBytes - 32 and the finished head is exactly
  // kMaxHeadBytes long.
  const size_t head_pad = kMaxHeadBytes - head_start.size() - 4;  // 4: the CR LF CR LF
  // The two kinds of body differ at the limit: a declared length of 262144 already closes, while
  // chunks adding up to 262144 pass and 262145 closes. The declared lengths are written out as
  // digits and must change together with kMaxDiscardBytes. For the size line, "3;" with 4092 bytes
  // and the CR makes 4095. An unfinished line that may still fit gives no reply at all, since the
  // greeting waits until the body is read or given up.
  const Case cases[] = {
      {"head_at_limit", head_start + std::string(head_pad, 'a') + "\r\n\r\n" + get, kept, false},
      {"head_past_limit", head_start + std::string(head_pad + 1, 'a') + "\r\n\r\n", refused, true},
      // Unfinished: the server waits for the rest while the head may still fit.
      {"unfinished_head_at_limit", head_start + std::string(kMaxHeadBytes - head_start.size(), 'a'),
       "", false},
      {"unfinished_head_past_limit",
       head_start + std::string(kMaxHeadBytes - head_start.size() + 1, 'a'), refused, true},
      {"declared_body_below_limit",
       length + "262143\r\n\r\n" + std::string(kMaxDiscardBytes - 1, 'b') + get, kept, false},
      {"declared_body_at_limit", length + "262144\r\n\r\n" + std::string(kMaxDiscardBytes, 'b'),
       closed, true},
      {"chunked_body_at_limit", chunked + Chunk(kMaxDiscardBytes) + "0\r\n\r\n" + get, kept, false},
      {"chunked_body_past_limit", chunked + Chunk(kMaxDiscardBytes + 1) + "0\r\n\r\n" + get, closed,
       true},
      // The limit holds for the chunks together.
      {"chunks_at_limit_together",
       chunked + Chunk(kMaxDiscardBytes / 2) + Chunk(kMaxDiscardBytes / 2) + "0\r\n\r\n" + get,
       kept, false},
      {"chunks_past_limit_together",
       chunked + Chunk(kMaxDiscardBytes / 2) + Chunk(kMaxDiscardBytes / 2 + 1) + "0\r\n\r\n" + get,
       closed, true},
      // A chunk size of 16 hex digits fits in 64 bits; a 17th is refused.
      {"size_of_16_digits", chunked + "0000000000000003\r\nabc\r\n0\r\n\r\n" + get, kept, false},
      {"size_of_17_digits", chunked + "00000000000000003\r\nabc\r\n0\r\n\r\n" + get, closed, true},
      // A size line of 4,095 bytes before its LF (its CR included) is read; one more is refused.
      {"size_line_at_limit", chunked + "3;" + std::string(4092, 'e') + "\r\nabc\r\n0\r\n\r\n" + get,
       kept, false},
      {"size_line_past_limit",
       chunked + "3;" + std::string(4093, 'e') + "\r\nabc\r\n0\r\n\r\n" + get, closed, true},
      // Unfinished: 4,095 bytes may still end in time; at 4,096 without a LF it cannot.
      {"unfinished_size_line_below_limit", chunked + "3;" + std::string(4093, 'e'), "", false},
      {"unfinished_size_line_at_limit", chunked + "3;" + std::string(4094, 'e'), closed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Converse(GreetingRouter(), c.request);
    EXPECT_EQ(out.reply, c.reply);
    EXPECT_EQ(out.done, c.done);
  }
}

TEST(SessionTest, PipelinedRequestsGiveTheSameRepliesHoweverSplit) {
  // Each way of ending a request is followed by another request: a declared length, chunks, and a
  // head without a body. A wrong end would shift all that comes after it.
  std::string input =
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
      "PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"
      "GET /x/../ HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: a\r\n\r\n";  // after the close: never answered
  std::string expected = Greeting() + Greeting() + Redirect("/") + Greeting("1.1", "close");
  // The whole input in one call makes the session itself stop at the close, with the last GET
  // already in its hands. Single bytes put a break at every place, between CR and LF too, and
  // sevens break at shifting places with several bytes at a time.
  for (size_t piece : {SIZE_MAX, size_t{1}, size_t{7}}) {
    SCOPED_TRACE(piece);
    Outcome out = Converse(GreetingRouter(), input, piece);
    EXPECT_EQ(out.reply, expected);
    EXPECT_TRUE(out.done);
  }
}

TEST(SessionTest, EndOfInputMidBodyClosesAfterTheReply) {
  Session session(GreetingRouter());
  std::string output;
  std::string input = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc";
  // The second argument says that no more input will come. Only 3 of the 10 declared bytes are
  // there, yet all the input is used up, so the caller is left with nothing to offer again.
  EXPECT_EQ(session.Feed(input, true, output), input.size());
  // The request did not ask for a close; the reply announces one because the rest of the body
  // can't arrive.
  EXPECT_EQ(MaskDate(output), Greeting("1.1", "close"));
  EXPECT_TRUE(session.done());
}

TEST(SessionTest, UnmatchedPathGetsNotFound) {
  Router router;
  router.HandleFunc("/only", [](ResponseWriter& w, const Request&) { w.Write("x"); });
  // The only pattern has no final slash and is not "/", so nothing matches and the engine writes
  // the 404 itself. The 19 bytes include the final line feed.
  EXPECT_EQ(Converse(router, "GET /other HTTP/1.1\r\nHost: a\r\n\r\n").reply,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nDate: *\r\nContent-Length: 19\r\n\r\n"
            "404 page not found\n");
}

TEST(SessionTest, HandlerSeesTheRequest) {
  Router router;
  Request seen;
  // The texts are copied while the handler runs. Afterwards only the version, a plain number, is
  // read from `seen`, so the test doesn't depend on how long a request's texts stay valid.
  std::string target, host;
  router.HandleFunc("/", [&](ResponseWriter& w, const Request& r) {
    seen = r;
    target = r.target;
    host = r.host;
    w.Write("<html>");
  });
  Outcome out = Converse(router, "PATCH /p?q HTTP/1.0\r\nHost: h:1\r\n\r\n");
  EXPECT_EQ(target, "/p?q");
  EXPECT_EQ(host, "h:1");
  // The version is major times ten plus minor: HTTP/1.0 gives 10.
  EXPECT_EQ(seen.version, 10);
  // The handler sets no type, so this one was worked out from the body's "<html>".
  EXPECT_NE(out.reply.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
}

TEST(SessionTest, HandlerSetsStatusAndHeadersAndSeesPathAndQuery) {
  Router router;
  std::string path, query;
  router.HandleFunc("/", [&](ResponseWriter& w, const Request& r) {
    path = r.path;
    query = r.query;
    w.SetStatus(503);
    w.SetHeader("Content-Type", "application/json");
    w.SetHeader("Cache-Control", "no-store");
    w.Write("{}");
  });
  // The handler's own headers come first, in the order they were set, and its Content-Type takes
  // the place of the one derived from the body.
  const std::string want =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
      "Cache-Control: no-store\r\nDate: *\r\nContent-Length: 2\r\n\r\n{}";
  EXPECT_EQ(Converse(router, "GET /a/b?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n").reply, want);
  EXPECT_EQ(path, "/a/b");
  // The query comes without its "?", and the path ends before it.
  EXPECT_EQ(query, "x=1&y");
  // The next request on the connection starts again from 200 and no headers of its own.
  router.HandleFunc("/plain", [](ResponseWriter& w, const Request&) { w.Write("x"); });
  // Both requests go through one session. "/a" still reaches the handler at "/", while "/plain"
  // reaches the longer pattern; a status or header left over from the 503 would show in the second
  // reply. A derived Content-Type stands after Content-Length, not before Date as a set one does.
  EXPECT_EQ(
      Converse(router, "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /plain HTTP/1.1\r\nHost: h\r\n\r\n")
          .reply,
      want +
          "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 1\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nx");
}

}  // namespace
}  // namespace httpserver
