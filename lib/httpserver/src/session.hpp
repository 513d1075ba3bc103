// One HTTP/1.x connection without the socket: received bytes in, reply bytes out. The server
// feeds it what the socket gives; tests and the fuzzer feed it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chunked.hpp"
#include "httpserver/httpserver.hpp"
#include "httpserver/router.hpp"
#include "request_head.hpp"

namespace httpserver {

// Request line and header block together may take this many bytes (1 MiB plus 4 KiB of slack).
inline constexpr size_t kMaxHeadBytes = (1 << 20) + 4096;
// An unread request body is discarded up to this many bytes to keep the connection.
inline constexpr uint64_t kMaxDiscardBytes = 256 * 1024;

class Session {
 public:
  explicit Session(const Router& router) : router_(router) {}

  // Handles the complete requests at the start of `input`, in order, appending their replies to
  // `output`, and returns how many bytes it consumed; the caller passes the rest again, with more
  // bytes after it. `eof` says that no more bytes will come.
  size_t Feed(std::string_view input, bool eof, std::string& output);

  // Answers the unfinished head 431, as one over the size limit, and ends the session.
  void RefuseHead(std::string& output);

  // The connection is to be closed once `output` has been sent.
  bool done() const { return state_ == State::kDone; }

  // The session waits for the rest of a request body.
  bool in_body() const { return state_ == State::kBodyLength || state_ == State::kBodyChunked; }

 private:
  enum class State { kHead, kBodyLength, kBodyChunked, kDone };

  // The reply being built; handlers write its body.
  struct Reply final : ResponseWriter {
    void Write(std::string_view bytes) override { body.append(bytes); }
    void SetStatus(int code) override { status = code; }
    void SetHeader(std::string_view name, std::string_view value) override;
    int status = 200;
    // Headers fixed before the reply goes out, written ahead of Date in name order.
    bool set_connection_close = false;
    bool set_length_zero = false;
    std::string_view content_type;
    bool has_location = false;
    std::string location;
    bool nosniff = false;
    std::string set_content_type;  // a handler's own Content-Type, which content_type points to
    std::string headers;           // a handler's other headers, each line ending in CR LF
    std::string body;
  };

  void StartRequest(std::string_view head, std::string& output);
  void Route(const RequestHead& head);
  void Redirect(const RequestHead& head);
  void FinishRequest(std::string& output);
  void Reject(HeadError error, std::string& output);

  const Router& router_;
  State state_ = State::kHead;
  size_t scanned_ = 0;  // bytes of the pending head already searched for its end

  // The request whose reply waits for its body to be discarded.
  Reply reply_;
  int version_ = 11;
  bool is_head_method_ = false;
  bool keep_alive_10_ = false;  // an HTTP/1.0 client asked to keep the connection
  bool close_after_ = false;
  bool too_big_ = false;
  uint64_t body_left_ = 0;
  ChunkedDiscarder chunked_;
  std::string clean_path_;
};

}  // namespace httpserver
