#include <algorithm>

#include "confstore/decode.hpp"

namespace confstore {
namespace {

// While it is decoded, a YAML table of short names takes up to about 15 times its file size
// (parse tree and values together; `  z1.: ns.` lines the most), a long list of one-digit or
// empty items or of one-key maps 40 to 45 times. A JSON table takes about 3 times its size; a
// JSON item cannot take more than 16 times its one digit and comma. The floor lets a small file
// use anchors freely; the cap admits a table that fills the file size limit.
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
