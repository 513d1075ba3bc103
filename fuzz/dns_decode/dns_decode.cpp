// Decodes arbitrary bytes; whatever decodes must encode, and decode again to the same message
// unless its uncompressed form outgrows the largest message (compressed names expand).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dnswire/message.hpp"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dnswire::Message message;
  if (dnswire::Decode({data, size}, message) != dnswire::DecodeError::kNone) return 0;
  for (const dnswire::Question& question : message.question) {
    Check(dnswire::EndsInUnescapedDot(question.name));
    Check(dnswire::Absolute(question.name) == question.name);
  }
  std::vector<uint8_t> wire;
  Check(dnswire::Encode(message, wire));
  if (wire.size() > dnswire::kMaxMessageSize) return 0;
  dnswire::Message again;
  Check(dnswire::Decode(wire, again) == dnswire::DecodeError::kNone);
  Check(again == message);
  return 0;
}
