// Name text -> uncompressed wire form.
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
// Runs of plain bytes are copied whole.
bool AppendLabels(std::string_view text, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  size_t length_at = out.size();
  out.push_back(0);
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '.') {
      const size_t length = out.size() - length_at - 1;
      if (length == 0 || length > internal::kMaxLabel) return false;
      out[length_at] = static_cast<uint8_t>(length);
      length_at = out.size();
      out.push_back(0);
      ++i;
    } else if (text[i] == '\\') {
      uint8_t byte;
      if (!ReadEscape(text, i, byte)) return false;
      out.push_back(byte);
    } else {
      size_t run_end = i + 1;
      while (run_end < text.size() && text[run_end] != '.' && text[run_end] != '\\') ++run_end;
      out.insert(out.end(), text.begin() + static_cast<ptrdiff_t>(i),
                 text.begin() + static_cast<ptrdiff_t>(run_end));
      i = run_end;
    }
    if (out.size() - start > internal::kMaxNameWire) return false;
  }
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
  const size_t start = out.size();
  if (!AppendLabels(text, out)) {
    out.resize(start);
    return false;
  }
  return true;
}

}  // namespace dnswire
