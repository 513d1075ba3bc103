/*
 * Walks a chunked body through its states: a size line, that many data bytes, the CR LF behind
 * them, then the next size line, until a zero size leads to the trailer lines and the empty line
 * that ends the body. No input is held back here: Consume reports in `used` what it took, so the
 * caller must present the rest again with more bytes behind it. After kDone the state stays at the
 * trailer, so the next body needs a fresh object.
 */
#include "chunked.hpp"

#include <algorithm>

namespace httpserver {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ChunkedDiscarder::Status ChunkedDiscarder::ParseSizeLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t i = 0;
  uint64_t size = 0;
  for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
    if (i == 16) return Status::kMalformed;  // would overflow 64 bits
    // "1F" gives 1, then 1 * 16 + 15 = 31.
    size = size * 16 + static_cast<uint64_t>(HexValue(line[i]));
  }
  if (i == 0) return Status::kMalformed;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] != ';') return Status::kMalformed;  // extensions are ignored
  remaining_ = size;
  state_ = size == 0 ? State::kTrailer : State::kData;
  return Status::kNeedMore;
}

ChunkedDiscarder::Status ChunkedDiscarder::Consume(std::string_view input, size_t& used) {
  used = 0;
  while (used < input.size()) {
    std::string_view rest = input.substr(used);
    switch (state_) {
      case State::kData: {
        // The minimum is taken in 64 bits, before the cast, so a huge chunk size is not cut short
        // where size_t is narrower.
        size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, rest.size()));
        used += n;
        remaining_ -= n;
        data_bytes_ += n;
        if (remaining_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        // The LF may still be on its way, so a lone CR is left unconsumed.
        if (rest.size() < 2) return Status::kNeedMore;
        if (rest[0] != '\r' || rest[1] != '\n') return Status::kMalformed;
        used += 2;
        state_ = State::kSize;
        break;
      case State::kSize:
      case State::kTrailer: {
        size_t lf = rest.substr(0, kMaxLine).find('\n');
        if (lf == std::string_view::npos) {
          // A line must fit in kMaxLine bytes with its LF; this bounds what the caller has to
          // buffer.
          return rest.size() >= kMaxLine ? Status::kMalformed : Status::kNeedMore;
        }
        std::string_view line = rest.substr(0, lf);
        used += lf + 1;
        if (state_ == State::kSize) {
          if (ParseSizeLine(line) == Status::kMalformed) return Status::kMalformed;
        } else if (line.empty() || line == "\r") {
          return Status::kDone;
        } else {
          data_bytes_ += line.size();  // trailer fields count against the discard budget
        }
        break;
      }
    }
  }
  return Status::kNeedMore;
}

}  // namespace httpserver
