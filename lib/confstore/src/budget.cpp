#include <algorithm>

#include "confstore/decode.hpp"

namespace confstore {
namespace {

// Above what a legitimate table takes while it is decoded (parse tree and values together),
// below what a long list of tiny items takes (figures in bench/README.md, "The decode budget").
// The floor lets a small file use anchors freely; the cap admits a table that fills the file
// size limit.
constexpr std::size_t kYamlBytesPerInputByte = 24;
constexpr std::size_t kJsonBytesPerInputByte = 8;
constexpr std::size_t kMinBudget = 1 << 20;
constexpr std::size_t kMaxBudget = std::size_t{512} << 20;

}  // namespace

std::size_t DecodeBudget(std::size_t bytes, Syntax syntax) {
  const std::size_t per_byte =
      syntax == Syntax::kYaml ? kYamlBytesPerInputByte : kJsonBytesPerInputByte;
  if (bytes > kMaxBudget / per_byte) return kMaxBudget;
  return std::clamp(bytes * per_byte, kMinBudget, kMaxBudget);
}

}  // namespace confstore
