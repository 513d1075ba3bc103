#include <algorithm>

#include "confstore/decode.hpp"

namespace confstore {
namespace {

// A table of names takes about five times its file size while it is decoded (parse tree and
// values together); a flow list of one-digit items about forty times. The floor lets a small
// file use anchors freely; the cap admits a table that fills the file size limit.
constexpr std::size_t kBytesPerInputByte = 8;
constexpr std::size_t kMinBudget = 1 << 20;
constexpr std::size_t kMaxBudget = std::size_t{512} << 20;

}  // namespace

std::size_t DecodeBudget(std::size_t bytes) {
  if (bytes > kMaxBudget / kBytesPerInputByte) return kMaxBudget;
  return std::clamp(bytes * kBytesPerInputByte, kMinBudget, kMaxBudget);
}

}  // namespace confstore
