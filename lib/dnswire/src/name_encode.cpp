// Name text -> uncompressed wire form.
#include <array>
#include <cstring>

#include "wire_io.hpp"

namespace dnswire {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the escape at text[i] (a backslash): \DDD is the byte of that decimal value, \X is X.
bool ReadEscape(std::string_view text, size_t& i, uint8_t& byte) {
  if (i + 3 < text.size() && IsDigit(text[i + 1]) && IsDigit(text[i + 2]) && IsDigit(text[i + 3])) {
    const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
    if (value > 0xFF) return false;
    byte = static_cast<uint8_t>(value);
    i += 4;
    return true;
  }
  if (i + 1 >= text.size()) return false;
  byte = static_cast<uint8_t>(text[i + 1]);
  i += 2;
  return true;
}

// Writes the labels of `text`, which ends in an unescaped dot; each label's length byte is
// written as a placeholder first and filled in at its dot, so the last placeholder is the root.
// Runs of plain bytes are copied whole. The name is built on the stack and appended in one step:
// a wire form longer than 255 bytes is refused, so one more byte of room is all a step needs to
// show that it went too far.
bool AppendLabels(std::string_view text, std::vector<uint8_t>& out) {
  std::array<uint8_t, internal::kMaxNameWire + 1> wire;
  size_t size = 0;
  size_t length_at = 0;
  wire[size++] = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '.') {
      const size_t length = size - length_at - 1;
      if (length == 0 || length > internal::kMaxLabel) return false;
      wire[length_at] = static_cast<uint8_t>(length);
      if (size == wire.size()) return false;
      length_at = size;
      wire[size++] = 0;
      ++i;
    } else if (text[i] == '\\') {
      uint8_t byte;
      if (!ReadEscape(text, i, byte) || size == wire.size()) return false;
      wire[size++] = byte;
    } else {
      size_t run_end = i + 1;
      while (run_end < text.size() && text[run_end] != '.' && text[run_end] != '\\') ++run_end;
      if (run_end - i > wire.size() - size) return false;
      std::memcpy(wire.data() + size, text.data() + i, run_end - i);
      size += run_end - i;
      i = run_end;
    }
  }
  if (size > internal::kMaxNameWire) return false;
  out.insert(out.end(), wire.begin(), wire.begin() + static_cast<ptrdiff_t>(size));
  return true;
}

}  // namespace

bool AppendName(std::string_view text, std::vector<uint8_t>& out) {
  if (text.empty()) return true;
  if (text == ".") {
    out.push_back(0);
    return true;
  }
  if (text.front() == '.' || !EndsInUnescapedDot(text)) return false;
  return AppendLabels(text, out);
}

}  // namespace dnswire
