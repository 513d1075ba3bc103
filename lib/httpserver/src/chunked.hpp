// A streaming reader of a chunked request body that keeps nothing but counts the data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace httpserver {

class ChunkedDiscarder {
 public:
  enum class Status { kNeedMore, kDone, kMalformed };

  // Consumes a prefix of `input` and reports how many bytes through `used`.
  Status Consume(std::string_view input, size_t& used);

  // Data bytes seen so far, trailer lines included.
  uint64_t data_bytes() const { return data_bytes_; }

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer };
  static constexpr size_t kMaxLine = 4096;

  Status ParseSizeLine(std::string_view line);

  State state_ = State::kSize;
  uint64_t remaining_ = 0;
  uint64_t data_bytes_ = 0;
};

}  // namespace httpserver
